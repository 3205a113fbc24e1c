#pragma once
// The second reading of a prompt line: only the texts the user typed are built. The line must be
// a JSON object; of its members only `payload` is read (a later one replaces an earlier one),
// and it must be an object too (else "invalid type: …, expected a user message").
//  - event form: the payload's `message` must be a string; that string is the text.
//  - response form: the payload's `content` must be an array (else "expected message content");
//    its elements are numbered from 0 and all counted; element i is read as a Part only when
//    considered(i), else skipped unread. A considered Part of type "text" or "input_text" with a
//    `text` contributes it, and the contributions are joined by nothing, as Codex joins them into
//    the event's message. The labels Codex wraps an image in are no contribution: a text that is
//    "<image>" or "<image name=…>" right before a considered element of type "input_image", and a
//    text "</image>" right after one.
// A later `message` or `content` replaces an earlier one; with neither the text is empty. The
// same nesting limit and trailing-characters rule as read_record apply.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "common/error.h"
#include "scanner_json/byte_reader.h"

namespace qm {

enum class UserTextForm { event, response };

struct UserTextView {
    std::string text;
    std::size_t content_elements = 0;  // response form: elements of the `content` read
    // The text is longer than the byte limit it was read with: it was not built much beyond the
    // limit, so `text` holds only its start. The rest of the line is still checked.
    bool over_limit = false;
};

Result<UserTextView> read_user_text_view(ByteReader& line, UserTextForm form,
                                         const std::function<bool(std::size_t index)>& considered,
                                         std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace qm
