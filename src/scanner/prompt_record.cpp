/*
 * Computes a prompt's derived columns and reads a stored one by column position.
 */
#include "scanner/prompt_record.h"

#include "common/utf8.h"

namespace qm {

void set_preview_and_chars(PromptRecord& record) {
    record.preview.clear();
    append_truncated(record.preview, record.content, preview_max_chars);
    // Counts the whole content, not the shortened preview: 300 characters give chars 300 although
    // the preview stops at 240.
    record.chars = static_cast<std::int64_t>(char_count(record.content));
}

ExistingPrompt existing_prompt_from_row(const sql::Statement& row, int first) {
    ExistingPrompt p;
    p.id = row.column_text(first);
    p.fingerprint = row.column_text(first + 1);
    p.content = row.column_text(first + 2);
    p.excluded = row.column_int64(first + 3) != 0;
    p.upload_state = row.column_text(first + 4);
    p.decision = row.column_text(first + 5);
    return p;
}

}  // namespace qm
