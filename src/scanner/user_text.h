#pragma once
// The text a user typed, read from a prompt line a second time (the record model keeps no text).

#include <optional>
#include <string>

#include "common/error.h"
#include "scanner/line_buffer.h"
#include "scanner/session_record.h"

namespace qm {

// The message of a user event, or the user-text parts of a user response item joined by line
// feeds. None for other lines, for a response item whose content kinds hold no user text, and for
// one with non-user kinds whose content does not line up with its kinds. A malformed text member
// is the JSON reader's error; a line held in a temporary file is rewound and read again.
Result<std::optional<std::string>> read_user_text(LineBuffer& line, const Record& record);
// The same from a reader over the line's bytes from their start (the reader's own read failures
// come back as its errors).
Result<std::optional<std::string>> read_user_text(ByteReader& line, const Record& record);

}  // namespace qm
