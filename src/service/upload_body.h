#pragma once
// The body of one upload request: one JSON object without white space, every value a string,
// keys in the server's fixed order.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/temp_file.h"
#include "store/visible_prompts.h"

namespace qm {

// One pending prompt of the visible-prompts query with its full text.
struct UploadRow {
    PromptItem item;
    std::string content;
};

// The title sent in place of the session's own while titles are withheld: "对话 " and the
// first 12 characters of the session id.
std::string withheld_session_title(std::string_view session_id);

// Writes id, fingerprint, project, session_id, session_title, timestamp, content, source and
// tracking_kind at the file's position.
Status write_upload_body(TempFile& file, const UploadRow& row, std::string_view source, bool titles_withheld);

}  // namespace qm
