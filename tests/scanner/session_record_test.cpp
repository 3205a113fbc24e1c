/*
 * Checks read_record on single lines held in memory: the values a member may hold, what a missing,
 * null or unknown member gives, and the exact wording and position of errors. read() wraps the
 * text in a MemoryReader and returns the Result, and error_of() reduces that to a message so that
 * tables of lines can be compared in a loop. The tests share no state and may run in any order.
 * Lines and columns count from 1, and whole messages are compared, so a change in wording or in
 * where reading stops shows up here.
 */
#include "scanner/session_record.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

Result<Record> read(std::string_view text) {
    MemoryReader in(text);
    return read_record(in);
}

// A line that parses gives the word "read", so a case that succeeds against expectation shows as a
// plain mismatch and the error of a good Result is never asked for.
std::string error_of(std::string_view text) {
    auto r = read(text);
    return r.ok() ? "read" : r.error().message();
}

// The unknown members hold nested arrays, objects and a null, so skipping has to pass over a whole
// value to find the next key. The line feed at the end counts as whitespace, not as trailing
// characters.
TEST(SessionRecord, UnknownMembersAreSkippedAndMissingOnesTakeDefaults) {
    auto r = read(R"({"type":"event_msg","payload":{"type":"token_count","info":[[1,{"a":[]}],"x"],"rate":null},)"
                  R"("extra":[{"deep":[[[]]]}]})"
                  "\n");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->type, "event_msg");
    EXPECT_EQ(r->timestamp, "");
    EXPECT_FALSE(r->replayed);
    ASSERT_TRUE(r->payload);
    EXPECT_EQ(r->payload->type, "token_count");
    EXPECT_EQ(r->payload->source.text, "");
    EXPECT_FALSE(r->payload->source.subagent);
    EXPECT_FALSE(r->payload->agent_path);
    EXPECT_FALSE(r->payload->internal_chat_message_metadata_passthrough);
}

TEST(SessionRecord, NullReadsAsTheDefault) {
    auto r = read(R"({"type":null,"timestamp":null,"replayed":null,"payload":null})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->type, "");
    EXPECT_FALSE(r->replayed);
    EXPECT_FALSE(r->payload);

    auto p = read(R"({"payload":{"source":null,"agent_path":null,"is_replay":null,)"
                  R"("internal_chat_message_metadata_passthrough":{"content_item_kinds":null,"create_time":null}}})");
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_FALSE(p->payload->agent_path);
    // The metadata object exists even though both its members are null, so an absent object and
    // one with unset members stay distinct. A null kinds list is likewise unset, which is not the
    // same as an empty list.
    ASSERT_TRUE(p->payload->internal_chat_message_metadata_passthrough);
    EXPECT_FALSE(p->payload->internal_chat_message_metadata_passthrough->content_item_kinds);
    EXPECT_FALSE(p->payload->internal_chat_message_metadata_passthrough->create_time);
}

// A wrong type is reported at the last byte of the value: in {"timestamp":1700000000} the first 13
// columns go to the key and punctuation, and the ten digits end at 23. A repeated key is reported
// after its second value, so the second "type" gives 22, the closing quote of "b", and a second
// payload fails even when it is null. Input that ends too soon gives the column after the last
// byte, so 11 bytes of an open object give 12.
TEST(SessionRecord, KnownKeysOfTheWrongTypeMakeTheLineUnreadable) {
    struct Case {
        std::string line, error;
    } cases[] = {
        {R"({"timestamp":1700000000})", "invalid type: integer `1700000000`, expected a string at line 1 column 23"},
        {R"({"replayed":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        {R"({"payload":"x"})", "invalid type: string \"x\", expected struct Payload at line 1 column 14"},
        {R"({"payload":{"source":5}})", "invalid type: integer `5`, expected a session source at line 1 column 22"},
        {R"({"payload":{"source":[]}})", "invalid type: sequence, expected a session source at line 1 column 23"},
        {R"({"payload":{"source":true}})",
         "invalid type: boolean `true`, expected a session source at line 1 column 25"},
        {R"({"payload":{"internal_chat_message_metadata_passthrough":{"content_item_kinds":"user.text"}}})",
         "invalid type: string \"user.text\", expected a sequence at line 1 column 90"},
        {R"({"payload":{"internal_chat_message_metadata_passthrough":{"content_item_kinds":["user.text",1]}}})",
         "invalid type: integer `1`, expected a content kind at line 1 column 93"},
        {R"({"payload":{"internal_chat_message_metadata_passthrough":{"create_time":"1700000000"}}})",
         "invalid type: string \"1700000000\", expected f64 at line 1 column 84"},
        {R"({"payload":{"internal_chat_message_metadata_passthrough":7}})",
         "invalid type: integer `7`, expected struct MessageMetadata at line 1 column 58"},
        {R"({"type":"a","type":"b"})", "duplicate field `type` at line 1 column 22"},
        {R"({"payload":{"id":"a"},"payload":null})", "duplicate field `payload` at line 1 column 36"},
        {R"(["a","b",false,null,5])", "invalid length 5, expected struct Record with 4 elements at line 1 column 22"},
        {R"("session_meta")", "invalid type: string \"session_meta\", expected struct Record at line 1 column 14"},
        {"{\"type\":\"a\"} {}\n", "trailing characters at line 1 column 14"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {" \t\n", "EOF while parsing a value at line 2 column 1"},
        {R"({"type":"a")", "EOF while parsing an object at line 1 column 12"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.line), c.error) << c.line;
}

TEST(SessionRecord, NestingIsLimitedTo128Levels) {
    // The object itself is level 1, so depth - 1 brackets make the total equal to depth. The depth
    // must be at least 1, or the unsigned subtraction wraps.
    auto line = [](std::size_t depth) {
        return R"({"type":"x","extra":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(error_of(line(128)), "read");
    // The text before the first bracket is 20 bytes long, so column 148 is the 128th bracket, the
    // one that would open level 129. It sits in an unknown member, so skipped values count towards
    // the limit too.
    EXPECT_EQ(error_of(line(129)), "recursion limit exceeded at line 1 column 148");
}

// A string keeps its text and counts as a subagent when the word stands inside it, as in
// my_subagent_x. An object leaves the text empty and is judged by its key alone: "subagent" with a
// null value still counts, "Subagent" does not.
TEST(SessionRecord, SourceForms) {
    struct Case {
        std::string source, text;
        bool subagent;
    } cases[] = {
        {"null", "", false},
        {R"("cli")", "cli", false},
        {R"("exec")", "exec", false},
        {R"("my_subagent_x")", "my_subagent_x", true},
        {R"({"subagent":{"thread_spawn":{"depth":1}}})", "", true},
        {R"({"other":1,"subagent":null})", "", true},
        {R"({"Subagent":1})", "", false},
    };
    for (const Case& c : cases) {
        auto r = read(R"({"type":"session_meta","payload":{"source":)" + c.source + "}}");
        ASSERT_TRUE(r.ok()) << c.source << ": " << r.error().message();
        EXPECT_EQ(r->payload->source.text, c.text) << c.source;
        EXPECT_EQ(r->payload->source.subagent, c.subagent) << c.source;
    }
}

TEST(SessionRecord, ContentKindsAndCreateTime) {
    auto r = read(R"({"type":"response_item","payload":{"internal_chat_message_metadata_passthrough":)"
                  R"({"create_time":1700000000.1234,"content_item_kinds":)"
                  R"(["user.text","user.image","turn.text","user","User.text","","user.","user.text ","user.t\u0065xt"]}}})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto& meta = *r->payload->internal_chat_message_metadata_passthrough;
    using K = ContentKind;
    EXPECT_EQ(*meta.content_item_kinds, (std::vector<K>{K::user_text, K::other_user, K::other, K::other, K::other,
                                                        K::other, K::other_user, K::other_user, K::user_text}));
    // Compared without a tolerance: the parser has to produce the very double that the literal
    // stands for.
    EXPECT_EQ(*meta.create_time, 1700000000.1234);

    auto whole = read(R"({"payload":{"internal_chat_message_metadata_passthrough":{"create_time":1700000000}}})");
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(*whole->payload->internal_chat_message_metadata_passthrough->create_time, 1700000000.0);
}

TEST(SessionRecord, ReadsEveryPayloadField) {
    auto r = read(R"({"timestamp":"2025-03-01T08:15:30.120Z","type":"session_meta","replayed":true,"payload":{)"
                  R"("id":"s1","type":"t","role":"user","title":"T","cwd":"/w","source":"vscode",)"
                  R"("thread_source":"subagent","agent_path":"/root/a","replayed":true,"is_replay":true,)"
                  R"("content":[{"type":"input_text","text":"hi"}],"message":"hi"}})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->timestamp, "2025-03-01T08:15:30.120Z");
    EXPECT_TRUE(r->replayed);
    const Payload& p = *r->payload;
    EXPECT_EQ(p.id, "s1");
    EXPECT_EQ(p.type, "t");
    EXPECT_EQ(p.role, "user");
    EXPECT_EQ(p.title, "T");
    EXPECT_EQ(p.cwd, "/w");
    EXPECT_EQ(p.source.text, "vscode");
    EXPECT_EQ(p.thread_source, "subagent");
    EXPECT_EQ(*p.agent_path, "/root/a");
    EXPECT_TRUE(p.replayed);
    EXPECT_TRUE(p.is_replay);
}

// In the array form position decides the field: type, timestamp, replayed, payload for the record,
// and type, role, id first for the payload. The payload array may stop early, leaving fields such
// as cwd at their defaults, but a fifth element in the record is an error.
TEST(SessionRecord, ArrayForm) {
    auto r = read(R"(["response_item","2025-03-01T08:15:30Z",null,["message","user","item-1"]])");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->type, "response_item");
    EXPECT_EQ(r->timestamp, "2025-03-01T08:15:30Z");
    EXPECT_FALSE(r->replayed);
    EXPECT_EQ(r->payload->type, "message");
    EXPECT_EQ(r->payload->role, "user");
    EXPECT_EQ(r->payload->id, "item-1");
    EXPECT_EQ(r->payload->cwd, "");
}

}  // namespace
}  // namespace qm
