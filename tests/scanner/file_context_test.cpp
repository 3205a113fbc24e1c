/*
 * Checks how a session file's context, made of id, folder, title and sub-agent mark, is built from
 * the header record and the thread hint, and how it is stored as JSON and read back. The helpers
 * header and meta turn JSON text into the Record that file_context_from_header takes, so cases
 * state little more than the payload members they are about. The stored form has tests of its own,
 * which pin the exact text written and the exact error for bad input.
 */
#include "scanner/file_context.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

Record header(std::string_view line) {
    MemoryReader in(line);
    // A line that does not parse is recorded as a failure and answered with an empty record, so
    // the calling test goes on instead of reading a missing value.
    auto r = read_record(in);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : Record{};
}

Record meta(const std::string& payload_members) {
    return header(R"({"type":"session_meta","payload":{)" + payload_members + "}}");
}

TEST(FileContext, SessionIdAndTitleFromHeaderOrHint) {
    // An empty id in the header counts as missing, and the hint's id takes its place. For the
    // title the hint comes first: Hint title is used although the header has one.
    const ThreadHint hint{"hint-id", "Hint title", false};
    auto from_header = file_context_from_header(meta(R"("id":"s1","title":"Header title")"), {});
    ASSERT_TRUE(from_header);
    EXPECT_EQ(from_header->session_id, "s1");
    EXPECT_EQ(from_header->title, "Header title");

    auto with_hint = file_context_from_header(meta(R"("id":"","title":"Header title")"), hint);
    ASSERT_TRUE(with_hint);
    EXPECT_EQ(with_hint->session_id, "hint-id");
    EXPECT_EQ(with_hint->title, "Hint title");

    auto neither = file_context_from_header(meta(R"("cwd":"")"), {});
    ASSERT_TRUE(neither);
    EXPECT_EQ(neither->session_id, "");
    EXPECT_EQ(neither->cwd, "");

    // A hint alone does not make a context: another record type, a missing payload and a type name
    // in different case are refused even though the hint has an id.
    EXPECT_FALSE(file_context_from_header(header(R"({"type":"turn_context","payload":{"id":"s1"}})"), hint));
    EXPECT_FALSE(file_context_from_header(header(R"({"type":"session_meta"})"), hint));
    EXPECT_FALSE(file_context_from_header(header(R"({"type":"Session_meta","payload":{}})"), hint));
}

TEST(FileContext, TitlesAreCutTo300Characters) {
    std::string long_title;
    // Characters of three and two bytes alternate, so a cut that counted bytes would fail: 300
    // characters are 150 of each, 750 bytes.
    for (int i = 0; i < 301; ++i) long_title += i % 2 ? "\xc3\xa9" : "\xe4\xb8\xad";
    std::string cut;
    append_truncated(cut, long_title, 300);
    ASSERT_EQ(char_count(cut), 300u);

    auto from_payload = file_context_from_header(meta(R"("id":"s","title":")" + long_title + "\""), {});
    EXPECT_EQ(from_payload->title, cut);
    auto from_hint = file_context_from_header(meta(R"("id":"s","title":"short")"), ThreadHint{"", long_title, false});
    EXPECT_EQ(from_hint->title, cut);
}

TEST(FileContext, WorkingFolderIsNormalised) {
    test::TempDir dir;
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved first; the slash added to cwd must be gone.
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    auto c = file_context_from_header(meta(R"("id":"s","cwd":")" + dir.path().string() + R"(/")"), {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cwd, folder);
}

TEST(FileContext, SubagentSessions) {
    struct Case {
        std::string members;
        bool hint_subagent;
        bool subagent;
    } cases[] = {
        {R"("source":"cli")", false, false},
        {R"("source":"cli")", true, true},
        {R"("thread_source":"subagent")", false, true},
        {R"("thread_source":"user")", false, false},
        {R"("source":{"subagent":"review"})", false, true},
        {R"("source":"exec")", false, true},
        {R"("source":"review")", false, true},
        {R"("source":"compact")", false, true},
        {R"("source":"Exec")", false, false},
        {R"("agent_path":"/root")", false, false},
        {R"("agent_path":"/root/")", false, true},
        {R"("agent_path":"/root/worker")", false, true},
        {R"("agent_path":"/rooted/x")", false, false},
        {R"("agent_path":null)", false, false},
    };
    for (const Case& c : cases) {
        // Either side can mark a sub-agent: the hint's flag holds even against the source cli. An
        // agent path counts only from /root/ on, so /root itself and /rooted/x do not.
        auto ctx = file_context_from_header(meta(R"("id":"s",)" + c.members), ThreadHint{"", "", c.hint_subagent});
        ASSERT_TRUE(ctx) << c.members;
        EXPECT_EQ(ctx->subagent, c.subagent) << c.members;
    }
}

TEST(FileContext, UserSources) {
    // exec, review and compact are refused only as the whole text in lower case, while subagent is
    // refused inside a longer text too.
    for (const char* s : {"", "cli", "vscode", "mcp", "Exec", " exec", "compacted"}) EXPECT_TRUE(is_user_source(s)) << s;
    for (const char* s : {"exec", "review", "compact", "subagent", "x-subagent-y"}) EXPECT_FALSE(is_user_source(s)) << s;
}

TEST(FileContext, CompactJsonFormRoundTrips) {
    // The quote, backslash, line feed and control character must come out escaped, while the
    // Chinese character stays as plain UTF-8 bytes.
    const FileContext c{"s\"1", "/home/u/\xe4\xb8\xad", "line\nbreak\\ \x01", true};
    const std::string text = file_context_json(c);
    EXPECT_EQ(text,
              "{\"session_id\":\"s\\\"1\",\"cwd\":\"/home/u/\xe4\xb8\xad\",\"title\":\"line\\nbreak\\\\ \\u0001\","
              "\"subagent\":true}");
    auto back = file_context_from_json(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c);
    EXPECT_EQ(file_context_json({}), R"({"session_id":"","cwd":"","title":"","subagent":false})");
}

TEST(FileContext, StoredFormIsReadStrictly) {
    // Unknown members are skipped and named members may come in any order; the array form has no
    // names, so its order is fixed as id, folder, title, mark.
    auto extra = file_context_from_json(R"({"x":[1,{"y":2}],"subagent":false,"title":"t","cwd":"c","session_id":"s"})");
    ASSERT_TRUE(extra.ok()) << extra.error().message();
    EXPECT_EQ(*extra, (FileContext{"s", "c", "t", false}));
    auto array = file_context_from_json(R"(["s","c","t",true])");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(*array, (FileContext{"s", "c", "t", true}));

    // Columns count from 1: the missing field is reported at the closing brace, column 40, and the
    // trailing text at the x in column 58.
    struct Case {
        std::string text, error;
    } cases[] = {
        {R"({"session_id":"s","cwd":"c","title":"t"})", "missing field `subagent` at line 1 column 40"},
        {R"(["s","c","t"])", "invalid length 3, expected struct FileContext with 4 elements at line 1 column 13"},
        {R"(["s","c","t",true,1])", "invalid length 5, expected struct FileContext with 4 elements at line 1 column 20"},
        {R"({"session_id":"s","cwd":null,"title":"t","subagent":true})",
         "invalid type: null, expected a string at line 1 column 28"},
        {R"({"session_id":"s","cwd":"c","title":"t","subagent":true} x)", "trailing characters at line 1 column 58"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto r = file_context_from_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.error);
    }
}

}  // namespace
}  // namespace qm
