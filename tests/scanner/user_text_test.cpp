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
    LineBuffer line;
    line.memory = text + "\n";
    line.length = line.memory.size();
    line.ended = true;
    auto record = read_session_header(line);
    if (!record) return "record error: " + record.error().message();
    auto r = read_user_text(line, *record);
    if (!r) return "error: " + r.error().message();
    return *r ? (*r)->text : "none";
}

std::string response(const ojson& content, const ojson& kinds = nullptr, const char* role = "user") {
    ojson payload = {{"type", "message"}, {"role", role}, {"content", content}};
    // Null kinds leave the metadata out altogether, while an empty array is written as it is. The
    // results differ: without kinds both parts are taken, with an empty list the answer is "none".
    if (!kinds.is_null()) payload["internal_chat_message_metadata_passthrough"] = {{"content_item_kinds", kinds}};
    return ojson{{"type", "response_item"}, {"payload", payload}}.dump();
}

ojson text_part(const std::string& t, const char* type = "input_text") { return {{"type", type}, {"text", t}}; }

TEST(UserText, TakesTheTextOfUserLinesOnly) {
    const ojson two = {text_part("a"), text_part("b")};
    struct Case {
        std::string line, expected;
    } cases[] = {
        {R"({"type":"event_msg","payload":{"type":"user_message","message":"hi\nthere","images":[]}})", "hi\nthere"},
        {R"({"type":"event_msg","payload":{"type":"agent_message","message":"hi"}})", "none"},
        {R"({"type":"event_msg"})", "none"},
        // Parts are joined as the event joins them: by nothing.
        {response(two), "ab"},
        {response(ojson::array({text_part("a", "text"), {{"type", "input_image"}, {"image_url", "x"}}, text_part("b")})),
         "ab"},
        {response(ojson::array({text_part(""), text_part(""), text_part("c")})), "c"},
        {response(ojson::array({text_part("a\n"), text_part(""), text_part("b")})), "a\nb"},
        {response(ojson::array({{{"type", "input_text"}}})), ""},
        {response(ojson::array()), ""},
        {response(two, nullptr, "assistant"), "none"},
        {R"({"type":"response_item","payload":{"type":"message","role":"user"}})", ""},
        // Kinds: elements are matched to kinds only when a kind is not a user kind.
        {response(two, {"user.text", "other"}), "a"},
        {response(two, {"other", "user.text"}), "b"},
        {response(ojson::array({text_part("a"), text_part("b"), text_part("c")}), {"user.text", "other"}), "none"},
        {response(ojson::array({text_part("a")}), {"user.text", "other"}), "none"},
        {response(two, {"user.text", "user.image"}), "ab"},
        {response(ojson::array({text_part("a"), text_part("b"), text_part("c")}), {"user.text"}), "abc"},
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

// Codex wraps each image of a message in a label pair that the user did not type; the event's
// message leaves the labels out, and so does the text read from the response item.
TEST(UserText, TheLabelsAroundAnImageAreNotTyped) {
    const ojson image = {{"type", "input_image"}, {"image_url", "data:image/png;base64,AAAA"}};
    const ojson open = text_part("<image name=[Image #1]>"), close = text_part("</image>");
    const ojson typed = text_part("[Image #1] what is this?");
    struct Case {
        const char* name;
        std::string line, expected;
    } cases[] = {
        {"labels first", response(ojson::array({open, image, close, typed})), "[Image #1] what is this?"},
        {"two images", response(ojson::array({open, image, close, text_part("<image name=[Image #2]>"), image, close, typed})),
         "[Image #1] what is this?"},
        {"bare labels", response(ojson::array({text_part("<image>"), image, close, typed})), "[Image #1] what is this?"},
        {"labels after the text", response(ojson::array({typed, open, image, close})), "[Image #1] what is this?"},
        {"only an image", response(ojson::array({open, image, close})), ""},
        {"with user kinds", response(ojson::array({open, image, close, typed}), {"user.text", "user.image", "user.text", "user.text"}),
         "[Image #1] what is this?"},
        // Only a label next to its image is one.
        {"no image after", response(ojson::array({open, typed})), "<image name=[Image #1]>[Image #1] what is this?"},
        {"no image before", response(ojson::array({typed, close})), "[Image #1] what is this?</image>"},
        {"text between", response(ojson::array({open, text_part("x"), image})), "<image name=[Image #1]>x"},
        {"label with more text", response(ojson::array({text_part("<image name=[Image #1]> look"), image})),
         "<image name=[Image #1]> look"},
        {"open label not closed", response(ojson::array({text_part("<image name=[Image #1]"), image})), "<image name=[Image #1]"},
        // An element its kind leaves out is not known to be an image.
        {"image not considered", response(ojson::array({open, image, close}), {"user.text", "other", "user.text"}),
         "<image name=[Image #1]></image>"},
        // Nor is an element of another type that has a text.
        {"output text after", response(ojson::array({open, text_part("x", "output_text"), close})),
         "<image name=[Image #1]></image>"},
    };
    for (const Case& c : cases) EXPECT_EQ(user_text_of(c.line), c.expected) << c.name;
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
