/*
 * Derives a prompt's digests from ordered lists of parts. No digest converts line breaks itself,
 * so callers pass text through normalize_line_breaks first.
 */
#include "scanner/prompt_ids.h"

#include "common/digest.h"
#include "common/utf8.h"
#include "scanner/text_search.h"

namespace qm {

std::string project_key(const FileContext& context) {
    if (!context.cwd.empty()) return context.cwd;
    return "conversation:" + context.session_id;
}

std::string normalize_line_breaks(std::string_view text) { return text_replace(text, "\r\n", "\n"); }

std::string prompt_fingerprint(std::string_view project, std::string_view norm) {
    // Trimming makes "hi" and "hi\n" share a fingerprint within a project, whereas
    // prompt_id_from_text hashes them untrimmed and tells them apart.
    return sha256_hex_parts({project, trim_white_space(norm)});
}

std::string prompt_id_from_item(std::string_view project, std::string_view session_id, std::string_view item_id) {
    return sha256_hex_parts({project, session_id, item_id});
}

std::string prompt_id_from_text(std::string_view project, std::string_view session_id, std::string_view timestamp,
                                std::string_view source, std::string_view norm) {
    return sha256_hex_parts({project, session_id, timestamp, source, norm});
}

}  // namespace qm
