/*
 * Checks that the user's text can be read straight from a byte reader, for both line forms, event
 * and response. The tests go through one helper that turns a result into a string, so texts and
 * error messages compare alike; the limit test calls the reader itself because it also needs the
 * over-limit flag and the string's capacity. The expected errors carry exact columns, so editing a
 * JSON literal before the faulty value means recounting them.
 */
#include "scanner/user_text_view.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

bool all(std::size_t) { return true; }

// The element count is written only on success, so after an error the caller's variable still
// holds the value of an earlier call. The default predicate becomes a temporary std::function that
// lives until the calling expression ends, long enough for the read.
std::string view(std::string_view line, UserTextForm form, const std::function<bool(std::size_t)>& considered = all,
                 std::size_t* elements = nullptr) {
    MemoryReader in(line);
    auto r = read_user_text_view(in, form, considered);
    if (!r.ok()) return "error: " + r.error().message();
    if (elements != nullptr) *elements = r->content_elements;
    return r->text;
}

TEST(UserTextView, EventMessage) {
    const auto event = UserTextForm::event;
    EXPECT_EQ(view(R"({"type":"event_msg","payload":{"type":"user_message","message":"hi\nthere","images":[]}})", event),
              "hi\nthere");
    // The last message wins, and a content member of the wrong type does no harm in the event
    // form.
    EXPECT_EQ(view(R"({"payload":{"message":"first","content":7,"message":"second"}})", event), "second");
    EXPECT_EQ(view(R"({"payload":{"message":"old"},"x":1,"payload":{"message":"new"}})", event), "new");
    // A missing message, or a missing payload as in the next check, gives an empty text and no
    // error, whereas a null message is an error.
    EXPECT_EQ(view(R"({"payload":{"type":"user_message"}})", event), "");
    EXPECT_EQ(view(R"({"type":"event_msg"})", event), "");
    // The column is that of the value's last character: 22 characters come before null, which ends
    // at 26.
    EXPECT_EQ(view(R"({"payload":{"message":null}})", event),
              "error: invalid type: null, expected a string at line 1 column 26");
    EXPECT_EQ(view(R"({"payload":"x"})", event),
              "error: invalid type: string \"x\", expected a user message at line 1 column 14");
    EXPECT_EQ(view(R"(["event_msg"])", event),
              "error: invalid type: sequence, expected a user message at line 1 column 13");
    EXPECT_EQ(view("{\"payload\":{\"message\":\"a\"}} x", event), "error: trailing characters at line 1 column 29");
}

TEST(UserTextView, ResponseContent) {
    const auto response = UserTextForm::response;
    std::size_t elements = 0;
    const std::string line =
        R"({"type":"response_item","payload":{"type":"message","role":"user","content":[)"
        R"({"type":"input_text","text":"one"},{"type":"input_image","image_url":"data:…"},)"
        R"({"type":"text","text":"two"},{"type":"input_text"},["input_text","three"],{"type":"output_text","text":"no"}]}})";
    // An element may also be an array, read by position as type and then text, which is how
    // "three" gets in. The image, the part without a text and the output_text add nothing, yet
    // they count among the six.
    EXPECT_EQ(view(line, response, all, &elements), "onetwothree");
    EXPECT_EQ(elements, 6u);
    // The predicate gets zero-based positions among all elements, not among text parts: the image
    // is 1, so "two" is 2.
    EXPECT_EQ(view(line, response, [](std::size_t i) { return i == 2; }, &elements), "two");
    EXPECT_EQ(elements, 6u);
    EXPECT_EQ(view(line, response, [](std::size_t) { return false; }, &elements), "");
    EXPECT_EQ(elements, 6u);
}

// As Codex joins the parts into the event's message.
TEST(UserTextView, PartsAreJoinedByNothing) {
    const auto response = UserTextForm::response;
    // The only newline in the result is the one inside "b\n"; empty parts leave no trace.
    EXPECT_EQ(view(R"({"payload":{"content":[{"type":"text","text":""},{"type":"text","text":"a"},)"
                   R"({"type":"text","text":""},{"type":"text","text":"b\n"},{"type":"text","text":"c"}]}})",
                   response),
              "ab\nc");
}

TEST(UserTextView, ResponseContentErrorsAndSkips) {
    const auto response = UserTextForm::response;
    EXPECT_EQ(view(R"({"payload":{"content":"text"}})", response),
              "error: invalid type: string \"text\", expected message content at line 1 column 28");
    EXPECT_EQ(view(R"({"payload":{"content":null}})", response),
              "error: invalid type: null, expected message content at line 1 column 26");
    EXPECT_EQ(view(R"({"payload":{"content":[5]}})", response),
              "error: invalid type: integer `5`, expected struct Part at line 1 column 24");
    // An element that is not considered is not looked at.
    std::size_t elements = 0;
    EXPECT_EQ(view(R"({"payload":{"content":[5,{"type":"text","text":"ok"}]}})", response,
                   [](std::size_t i) { return i == 1; }, &elements),
              "ok");
    EXPECT_EQ(elements, 2u);
    // The later content replaces the earlier one, count included.
    EXPECT_EQ(view(R"({"payload":{"content":[{"type":"text","text":"a"},{"type":"input_image"}],"content":[{"type":"text","text":"b"}]}})",
                   response, all, &elements),
              "b");
    // The count starts again with the second content: 1, not 2 or 3.
    EXPECT_EQ(elements, 1u);
}

// A text past the limit is not built beyond it: a message far too large to store costs no more
// memory than one at the limit, and the rest of the line is still checked.
TEST(UserTextView, ATextPastTheLimitIsNotBuiltBeyondIt) {
    constexpr std::size_t limit = 1 << 20;
    const std::string big(limit + (4 << 20), 'x');
    const std::string at_limit(limit, 'x');
    // Each half fits alone, but two make 2 * 524289 = 1048578 bytes, two past the limit, so the
    // sum has to be what is measured.
    const std::string half(limit / 2 + 1, 'y');
    const auto event = [](const std::string& message, const std::string& after = "") {
        return R"({"payload":{"message":")" + message + "\"}}" + after;
    };
    const auto response = [](const std::string& parts) { return R"({"payload":{"content":[)" + parts + "]}}"; };
    const auto part = [](const std::string& text, const char* type = "input_text") {
        return std::string(R"({"type":")") + type + R"(","text":")" + text + "\"}";
    };
    // In "parts at the limit" the typed text is (limit - 2) + 2 bytes, so counting either image
    // label would tip it over. The malformed case shows that a syntax error after an oversized
    // text still wins over the flag; its 28 is 23 characters before the text, three closing ones,
    // a space and the x.
    struct Case {
        const char* name;
        UserTextForm form;
        std::string line;
        std::string expected;  // "N bytes" of text, "over the limit", or the error
    } cases[] = {
        {"event", UserTextForm::event, event(big), "over the limit"},
        {"event at the limit", UserTextForm::event, event(at_limit), std::to_string(limit) + " bytes"},
        {"one part", UserTextForm::response, response(part(big)), "over the limit"},
        {"parts together", UserTextForm::response, response(part(half) + "," + part(half)), "over the limit"},
        {"parts at the limit", UserTextForm::response,
         response(part(at_limit.substr(2)) + "," + part("<image name=[Image #1]>") + R"(,{"type":"input_image"},)" +
                  part("</image>") + "," + part("ab")),
         std::to_string(limit) + " bytes"},
        {"a large part that is no text", UserTextForm::response, response(part(big, "output_text") + "," + part("ok")),
         "2 bytes"},
        {"malformed after it", UserTextForm::event, event(big, " x"),
         "error: trailing characters at line 1 column " + std::to_string(big.size() + 28)},
    };
    for (const Case& c : cases) {
        MemoryReader in(c.line);
        // Passing the limit is a successful read with a flag set, so it is told apart below and
        // not in the error branch.
        auto r = read_user_text_view(in, c.form, all, limit);
        if (!r.ok()) {
            EXPECT_EQ("error: " + r.error().message(), c.expected) << c.name;
            continue;
        }
        EXPECT_EQ(r->over_limit ? "over the limit" : std::to_string(r->text.size()) + " bytes", c.expected) << c.name;
        // Never grown much past the limit (a string doubles its room as it grows).
        EXPECT_LE(r->text.capacity(), 2 * limit) << c.name;
    }
}

}  // namespace
}  // namespace qm
