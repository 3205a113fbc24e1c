/*
 * Checks how the user's text is taken from one line in two steps: read_session_header gives the
 * record, then read_user_text uses that record and the same LineBuffer to find the text.
 * user_text_of() runs both in that order and turns each outcome into a string that a table can
 * hold. response() and text_part() build response lines, while event lines and those with repeated
 * keys are written out as raw JSON.
 */
#include "scanner/user_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/codex_fixture.h"

namespace qm {
namespace {

using test::ojson;

// The text, "none", or "error: " and the message.
std::string user_text_of(const std::string& text) {
    // Set up as a complete line held wholly in memory: the length counts the line feed, and ended
    // says that the feed was found.
    LineBuffer line;
    line.memory = text + "\n";
    line.length = line.memory.size();
    line.ended = true;
    auto record = read_session_header(line);
    if (!record) return "record error: " + record.error().message();
    auto r = read_user_text(line, *record);
    if (!r) return "error: " + r.error().message();
    // An empty string and "none" are different outcomes: a user message with no content gives "",
    // a line by the assistant gives "none".
    return *r ? **r : "none";
}

std::string response(const ojson& content, const ojson& kinds = nullptr, const char* role = "user") {
    ojson payload = {{"type", "message"}, {"role", role}, {"content", content}};
    // Null kinds leave the metadata out altogether, while an empty array is written as it is. The
    // results differ: without kinds both parts are taken, with an empty list the answer is "none".
    if (!kinds.is_null()) payload["internal_chat_message_metadata_passthrough"] = {{"content_item_kinds", kinds}};
    return ojson{{"type", "response_item"}, {"payload", payload}}.dump();
}

ojson text_part(const std::string& t, const char* type = "input_text") { return {{"type", type}, {"text", t}}; }

// With kinds user.text and other, two parts give only "a", and a third part or a missing one gives
// "none" because the counts must agree. With user kinds alone no matching is done, so a single
// user.text still lets three parts through as "a\nb\nc".
TEST(UserText, TakesTheTextOfUserLinesOnly) {
    const ojson two = {text_part("a"), text_part("b")};
    struct Case {
        std::string line, expected;
    } cases[] = {
        {R"({"type":"event_msg","payload":{"type":"user_message","message":"hi\nthere","images":[]}})", "hi\nthere"},
        {R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})", "none"},
        {R"({"type":"event_msg"})", "none"},
        {response(two), "a\nb"},
        {response(ojson::array({text_part("a", "text"), {{"type", "input_image"}, {"image_url", "x"}}, text_part("b")})),
         "a\nb"},
        // While the joined text is empty a contribution replaces it.
        {response(ojson::array({text_part(""), text_part(""), text_part("c")})), "c"},
        {response(ojson::array({text_part("a"), text_part("")})), "a\n"},
        {response(ojson::array({{{"type", "input_text"}}})), ""},
        {response(ojson::array()), ""},
        {response(two, nullptr, "assistant"), "none"},
        {R"({"type":"response_item","payload":{"type":"message","role":"user"}})", ""},
        // Kinds: elements are matched to kinds only when a kind is not a user kind.
        {response(two, {"user.text", "other"}), "a"},
        {response(two, {"other", "user.text"}), "b"},
        {response(ojson::array({text_part("a"), text_part("b"), text_part("c")}), {"user.text", "other"}), "none"},
        {response(ojson::array({text_part("a")}), {"user.text", "other"}), "none"},
        {response(two, {"user.text", "user.image"}), "a\nb"},
        {response(ojson::array({text_part("a"), text_part("b"), text_part("c")}), {"user.text"}), "a\nb\nc"},
        {response(two, {"user.image", "other"}), "none"},
        {response(two, ojson::array()), "none"},
        // A later member replaces an earlier one.
        {R"({"type":"event_msg","payload":{"type":"user_message","message":"a","message":"b"}})", "b"},
        {R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"text","text":"a"}],)"
         R"("content":[{"type":"text","text":"b"}]}})",
         "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(user_text_of(c.line), c.expected) << c.line;
}

TEST(UserText, MalformedTextMembersAreErrors) {
    const std::string cases[] = {
        R"({"type":"event_msg","payload":{"type":"user_message","message":null}})",
        R"({"type":"event_msg","payload":{"type":"user_message","message":5}})",
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":"text"}})",
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[7]}})",
    };
    // The prefix is "error: " and not "record error: ", so these lines pass the first step and
    // fail only when the text is read. A null message is refused here, although null is accepted
    // for the record's own fields.
    for (const std::string& line : cases) EXPECT_TRUE(user_text_of(line).starts_with("error: invalid type")) << line;
    // An element that is not considered is never looked at.
    EXPECT_EQ(user_text_of(response(ojson::array({text_part("a"), 7}), {"user.text", "other"})), "a");
}

}  // namespace
}  // namespace qm
