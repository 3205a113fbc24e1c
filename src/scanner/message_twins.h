#pragma once
// Codex records each message twice, as a response item and as an event, and in two common cases
// writes the two texts differently:
//  - a message typed with images: the response item's text parts begin with a wrapper pair per
//    image, "<image name=[Image #1]>" and "</image>" (the image itself is no text part), while the
//    event's message is only what was typed;
//  - a message of several text inputs (sent by IDE extensions): the response item's parts are
//    joined by line feeds (as read_user_text joins them), the event's by nothing.

#include <string_view>

namespace qm {

// Whether `response` (a response item's text) and `event` (an event's message) are one message
// written in these ways: `response` without its leading image wrapper parts and with some of its
// line feeds taken out is `event`, both compared as the fingerprint compares texts (carriage
// return + line feed as a line feed, white space at both ends left out). Equal texts also count.
// Only meant for the two kinds of line of one session a moment apart, where a typed text that
// differs from another only by line feeds is not a different prompt.
bool same_message_twice(std::string_view response, std::string_view event);

}  // namespace qm
