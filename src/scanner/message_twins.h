#pragma once
// Codex records each message twice, as a response item and as an event, and in two common cases
// writes the two texts differently:
//  - a message typed with images: the response item's text parts wrap each image in a label pair,
//    "<image name=[Image #1]>" and "</image>" (the image itself is no text part), while the
//    event's message is only what was typed;
//  - a message of several text inputs (sent by IDE extensions): the event joins the parts by
//    nothing.
// read_user_text reads a response item as the event has it. Earlier builds stored it with
// its leading labels and its parts joined by line feeds; such rows are kept as they are, and this
// recognises them, so that reading their lines again adds no second row.

#include <string_view>

namespace qm {

// Whether `response` (a response item's text as earlier builds stored it) and `event` (the typed
// text: an event's message, or a response item as read_user_text reads it) are one message
// written in these ways: `response` without its leading image wrapper parts and with some of its
// line feeds taken out is `event`, both compared as the fingerprint compares texts (carriage
// return + line feed as a line feed, white space at both ends left out). Equal texts also count.
// Only meant for the lines of one session a moment apart, where a typed text that differs from
// another only by line feeds is not a different prompt.
bool same_message_twice(std::string_view response, std::string_view event);

}  // namespace qm
