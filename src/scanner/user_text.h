#pragma once
// The text a user typed, read from a prompt line a second time (the record model keeps no text).

#include <cstddef>
#include <limits>
#include <optional>

#include "common/error.h"
#include "scanner/line_buffer.h"
#include "scanner/session_record.h"
#include "scanner/user_text_view.h"

namespace qm {

// What the user typed: the message of a user event, or the user-text parts of a user response item
// without the labels of its images, joined as the event joins them (user_text_view.h). None for
// other lines, for a response item whose content kinds hold no user text, and for one with
// non-user kinds whose content does not line up with its kinds. A text longer than `max_bytes` is
// not built beyond them (the view says so). A malformed text member is the JSON reader's error; a
// line held in a temporary file is rewound and read again.
Result<std::optional<UserTextView>> read_user_text(LineBuffer& line, const Record& record,
                                                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// The same from a reader over the line's bytes from their start (the reader's own read failures
// come back as its errors).
Result<std::optional<UserTextView>> read_user_text(ByteReader& line, const Record& record,
                                                   std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace qm
