#pragma once
// The digests that name a prompt. The fingerprint names its content within its project (so the
// same text typed twice shares one decision); the id names one message of one session.

#include <string>
#include <string_view>

#include "scanner/file_context.h"

namespace qm {

// The context's working folder, or "conversation:" and the session id when it has none.
std::string project_key(const FileContext& context);

// Carriage return + line feed pairs become a line feed; a lone carriage return stays.
std::string normalize_line_breaks(std::string_view text);

// Over the project key and the normalised text trimmed of white space at both ends.
std::string prompt_fingerprint(std::string_view project, std::string_view norm);

// From the line's own item id, stable however the text is later cleaned.
std::string prompt_id_from_item(std::string_view project, std::string_view session_id, std::string_view item_id);

// From the time text, the line kind and the normalised (untrimmed) text, for lines without an id.
std::string prompt_id_from_text(std::string_view project, std::string_view session_id, std::string_view timestamp,
                                std::string_view source, std::string_view norm);

}  // namespace qm
