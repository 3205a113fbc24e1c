/*
 * Checks read_user_text_view, which pulls the text straight out of a line's JSON in one of two
 * forms: the message of an event, or the joined parts of a response's content. view() runs it over
 * a MemoryReader and gives the text or the error as a string. For responses a predicate on the
 * element's index decides which parts are considered, and the number of elements is reported
 * beside the text.
 */
#include "scanner/user_text_view.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

bool all(std::size_t) { return true; }

std::string view(std::string_view line, UserTextForm form, const std::function<bool(std::size_t)>& considered = all,
                 std::size_t* elements = nullptr) {
    MemoryReader in(line);
    auto r = read_user_text_view(in, form, considered);
    if (!r.ok()) return "error: " + r.error().message();
    // The count is written only on success, so after an error the caller's variable keeps its
    // earlier value.
    if (elements != nullptr) *elements = r->content_elements;
    return r->text;
}

TEST(UserTextView, EventMessage) {
    const auto event = UserTextForm::event;
    EXPECT_EQ(view(R"({"type":"event_msg","payload":{"type":"user_message","message":"hi\nthere","images":[]}})", event),
              "hi\nthere");
    // The event form ignores content, so the 7 does no harm there, and a repeated message or
    // payload is no error: the last one wins.
    EXPECT_EQ(view(R"({"payload":{"message":"first","content":7,"message":"second"}})", event), "second");
    EXPECT_EQ(view(R"({"payload":{"message":"old"},"x":1,"payload":{"message":"new"}})", event), "new");
    EXPECT_EQ(view(R"({"payload":{"type":"user_message"}})", event), "");
    EXPECT_EQ(view(R"({"type":"event_msg"})", event), "");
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
    // The fourth element has no text and adds nothing, not even a separator. The fifth is a part
    // in array form, type first and then text, and output_text is not a type that is taken.
    EXPECT_EQ(view(line, response, all, &elements), "one\ntwo\nthree");
    EXPECT_EQ(elements, 6u);
    // Indices start at 0 and include the parts that give no text, so 2 is the part with "two". The
    // count stays at 6 whatever the predicate lets through, so it can be compared with a list of
    // kinds.
    EXPECT_EQ(view(line, response, [](std::size_t i) { return i == 2; }, &elements), "two");
    EXPECT_EQ(elements, 6u);
    EXPECT_EQ(view(line, response, [](std::size_t) { return false; }, &elements), "");
    EXPECT_EQ(elements, 6u);
}

TEST(UserTextView, JoinSkipsLeadingEmptyContributions) {
    const auto response = UserTextForm::response;
    // The joined text goes from "" to "a", then "a\n", then "a\n\nb": an empty part adds its
    // separator only once there is text before it.
    EXPECT_EQ(view(R"({"payload":{"content":[{"type":"text","text":""},{"type":"text","text":"a"},)"
                   R"({"type":"text","text":""},{"type":"text","text":"b"}]}})",
                   response),
              "a\n\nb");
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
    // The first content had two elements; its count is dropped together with its text, not added
    // to the second one's.
    EXPECT_EQ(elements, 1u);
}

}  // namespace
}  // namespace qm
