#include "scanner/scan_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include "common/digest.h"
#include "scanner/cursor.h"
#include "scanner/prompt_ids.h"
#include "scan_bed.h"

namespace qm {
namespace {

using test::counts;
using test::kAlpha;
using test::ojson;
using test::prompt_time;
using test::ScanBed;

// Includes the line feed, because the cursor's header hash and the offset just past the header
// both cover it. Without a line feed, find gives npos, npos + 1 wraps to 0 and the answer is
// empty.
std::string first_line(const std::filesystem::path& path) {
    const std::string all = test::read_file(path);
    return all.substr(0, all.find('\n') + 1);
}

TEST(ScanFile, EachScanReadsOnlyTheBytesAppendedSinceTheLast) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("one", prompt_time(1)).user_event("two", prompt_time(2));

    ScanSummary first;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, first).ok());
    EXPECT_EQ(counts(first), "files 1 added 2 skipped 0");
    EXPECT_EQ(bed.cursor(file.path().native()), std::to_string(file.size()));
    EXPECT_EQ(bed.cursor(file.path().native(), "header_hash"), sha256_hex(first_line(file.path())));

    // Re-reading from the start would count the two known prompts as skipped.
    file.user_event("three", prompt_time(3));
    // A new summary separates this scan's counts from the first one's: "added 1 skipped 0" can
    // only come from resuming at the stored offset.
    ScanSummary second;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, second).ok());
    EXPECT_EQ(counts(second), "files 1 added 1 skipped 0");
    EXPECT_EQ(bed.prompts(), "one;two;three");

    // Nothing new: the file still counts and its visit is recorded.
    ScanSummary third;
    // The id is kept in a variable because it is needed twice: to compare with the stored visited
    // column, and to repeat the same visit below.
    const std::string visit = uuid_text();
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, third, visit).ok());
    EXPECT_EQ(counts(third), "files 1 added 0 skipped 0");
    EXPECT_EQ(bed.cursor(file.path().native(), "offset,visited"), std::to_string(file.size()) + "|" + visit);

    // The same visit again returns before opening the file.
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, third, visit).ok());
    // The summary is the one already used for this visit, so a second pass over the file would
    // show here as "files 2".
    EXPECT_EQ(counts(third), "files 1 added 0 skipped 0");
}

TEST(ScanFile, AnUnfinishedLastLineWaitsWholeForTheNextScan) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("done", prompt_time(1));
    // Taken before the partial line is written, so it marks the end of the last complete line. The
    // cursor has to stop here: an offset inside the partial line would make the next scan start in
    // the middle of its JSON.
    const std::uint64_t complete = file.size();
    const ojson pending = {{"timestamp", prompt_time(2)},
                           {"type", "event_msg"},
                           {"payload", {{"type", "user_message"}, {"message", "later"}}}};
    file.truncated_line(pending);

    ScanSummary first;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, first).ok());
    EXPECT_EQ(counts(first), "files 1 added 1 skipped 0");
    EXPECT_EQ(bed.cursor(file.path().native()), std::to_string(complete));

    const std::string text = pending.dump();
    // Appends the second half of the same JSON text and its line feed. The joined line parses only
    // if the scan goes back to its first byte, since neither half is valid alone.
    file.raw(std::string_view(text).substr(text.size() / 2)).raw("\n");
    ScanSummary second;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, second).ok());
    EXPECT_EQ(counts(second), "files 1 added 1 skipped 0");
    EXPECT_EQ(bed.prompts(), "done;later");
}

TEST(ScanFile, AReplacedOrShortenedFileIsReadAgainFromItsHeader) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("one", prompt_time(1)).user_event("two", prompt_time(2));
    ScanSummary s;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, s).ok());

    // Shorter than the cursor's offset, same header: read again, known prompts found again.
    const std::string all = test::read_file(file.path());
    // Drops the last line. The search starts at size - 2 to step over the final line feed and find
    // the one before it: in "H\nA\nB\n", of 6 bytes, it starts at 4, finds 3 and keeps 4 bytes,
    // "H\nA\n".
    test::write_file(file.path(), all.substr(0, all.rfind('\n', all.size() - 2) + 1));
    ScanSummary shortened;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, shortened).ok());
    // Only "one" is left in the file, and it is already stored, so it counts as skipped. A scan
    // resuming at the old offset would have found nothing and reported "skipped 0".
    EXPECT_EQ(counts(shortened), "files 1 added 0 skipped 1");

    // Another session under the same name, longer than the old offset: its header restarts reading.
    test::write_file(file.path(), "");
    auto replacement = test::meta_in(kAlpha);
    // The new id changes the header's bytes and so its hash. Since the file grows past the old
    // offset again, its length no longer gives the replacement away.
    replacement.id = "replacement";
    file.header(replacement)
        .user_event("new one", prompt_time(3))
        .user_event("new two", prompt_time(4))
        .user_event("new three", prompt_time(5));
    ScanSummary replaced;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, replaced).ok());
    EXPECT_EQ(counts(replaced), "files 1 added 3 skipped 0");
    EXPECT_EQ(bed.cursor(file.path().native(), "header_hash"), sha256_hex(first_line(file.path())));
    // The replacement takes over the row of the same path instead of adding a second one.
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "1");
}

// Codex never rewrites a complete line, so one that cannot be read would stop every later scan
// at it: it is passed over with one warning naming the file, and the cursor moves past it.
TEST(ScanFile, AnUnreadableLineIsPassedOverWithOneWarning) {
    const ojson cut = {{"timestamp", prompt_time(2)},
                       {"type", "event_msg"},
                       {"payload", {{"type", "user_message"}, {"message", "cut short by a crash"}}}};
    struct Case {
        const char* name;
        // Writes the bad bytes between "before" and "after", so each case shows both that earlier
        // prompts are kept and that reading goes on behind the damage.
        std::function<void(test::SessionFile&)> write;
    } cases[] = {
        // Codex stopped mid-write and the resumed session went on right after the cut.
        {"cut line joined with the next", [&](test::SessionFile& f) { f.truncated_line(cut).user_event("lost", prompt_time(3)); }},
        {"malformed JSON", [](test::SessionFile& f) { f.raw("{\"type\":\"event_msg\",\"payload\":{\n"); }},
        {"wrong type of a known key", [](test::SessionFile& f) { f.raw("{\"type\":\"event_msg\",\"timestamp\":5}\n"); }},
        {"invalid UTF-8", [](test::SessionFile& f) { f.invalid_utf8_line(prompt_time(3)); }},
        {"malformed user text",
         [](test::SessionFile& f) {
             // Valid JSON with a known type and a readable timestamp; only the message is a
             // number, so the failure comes when the user text is taken, not when the line is
             // first parsed.
             f.raw("{\"type\":\"event_msg\",\"timestamp\":\"" + prompt_time(3) +
                   "\",\"payload\":{\"type\":\"user_message\",\"message\":7}}\n");
         }},
        {"two of them", [](test::SessionFile& f) { f.raw("{broken\n").raw("[1,]\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanBed bed;
        bed.track(kAlpha);
        auto file = bed.session();
        // Shares the summary with the damaged file, to show that a bad line in one session neither
        // stops the next nor adds a warning for it.
        auto other = bed.session();
        file.user_event("before", prompt_time(1));
        c.write(file);
        file.user_event("after", prompt_time(4));
        other.user_event("elsewhere", prompt_time(5));

        ScanSummary s;
        ASSERT_TRUE(bed.scan_one(file.path().native(), {}, s).ok());
        ASSERT_TRUE(bed.scan_one(other.path().native(), {}, s).ok());
        // The three are "before", "after" and "elsewhere". In the joined case "lost" sits on the
        // same physical line as the cut text and goes with it.
        EXPECT_EQ(counts(s), "files 2 added 3 skipped 0");
        EXPECT_EQ(bed.prompts(), "before;after;elsewhere");
        // One warning per file, not per line: the case with two broken lines expects the same
        // single entry.
        EXPECT_EQ(s.warnings, std::vector<std::string>{std::string(unreadable_line_warning) +
                                                       file.path().filename().string()});
        EXPECT_EQ(bed.cursor(file.path().native()), std::to_string(file.size()));

        // Passed over for good: the next scan neither reads it nor warns again.
        ScanSummary again;
        ASSERT_TRUE(bed.scan_one(file.path().native(), {}, again).ok());
        EXPECT_EQ(counts(again), "files 1 added 0 skipped 0");
        EXPECT_TRUE(again.warnings.empty());
    }
}

// A prompt larger than the archive stores in a row (SQLite's length limit, a billion bytes unless
// lowered as here) is passed over with a warning like an unreadable line, not a failed scan.
TEST(ScanFile, APromptTooLargeToStoreIsPassedOverWithOneWarning) {
    ScanBed bed;
    bed.track(kAlpha);
    constexpr int limit = 300000;
    sqlite3_limit(bed.archive().db().raw(), SQLITE_LIMIT_LENGTH, limit);
    auto file = bed.session();
    file.user_event(std::string(limit - 1000, 'a'), prompt_time(1))
        .user_event(std::string(limit, 'b'), prompt_time(2))
        .user_response({std::string(limit / 2, 'c'), std::string(limit / 2, 'd')}, prompt_time(3))
        .user_event(std::string(limit + 5000, 'e'), prompt_time(3))
        .user_response({std::string(limit, 'f'), "g"}, prompt_time(3))
        .user_event("after", prompt_time(4));
    ScanSummary s;
    const Status r = bed.scan_one(file.path().native(), {}, s);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(counts(s), "files 1 added 2 skipped 0");
    EXPECT_EQ(bed.prompts("length(content)"), std::to_string(limit - 1000) + ";5");
    EXPECT_EQ(s.warnings, std::vector<std::string>{std::string(too_large_prompt_warning) +
                                                   file.path().filename().string()});
    EXPECT_EQ(bed.cursor(file.path().native()), std::to_string(file.size()));
}

// A line whose cleaned prompt would rewrite its stored unsanitised copy under an id another
// prompt holds: both stay, and the line is passed over like an unreadable one, not a failed scan
// that every later scan would end at too.
TEST(ScanFile, AnIdClashIsPassedOverWithOneWarning) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    const std::string project(kAlpha), session = file.uuid(), at = prompt_time(2);
    const std::string old_text = "<in-app-browser-context>\nurl: x\n</in-app-browser-context>\n## My request:\nq";
    const std::string new_id = prompt_id_from_text(project, session, at, "response", "q");
    // The unsanitised copy, and another text under the cleaned id and fingerprint.
    for (const auto& [id, text, ts_ms, fingerprinted] :
         {std::tuple{std::string("old-id"), old_text, std::string("1740819602000"), old_text},
          std::tuple{new_id, std::string("q (edited)"), std::string("1"), std::string("q")}}) {
        const std::string fingerprint = prompt_fingerprint(project, fingerprinted);
        bed.archive().exec("INSERT INTO fingerprints(fingerprint,updated_at) VALUES('" + fingerprint + "','" + at + "')");
        bed.archive().exec("INSERT INTO prompts VALUES('" + id + "','" + fingerprint + "','" + project + "','" + session +
                           "','t','" + at + "'," + ts_ms + ",'" + text + "','',0,'response')");
    }
    file.user_event("before", prompt_time(1)).user_response({"q"}, at).user_event("after", prompt_time(3));
    ScanSummary s;
    const Status r = bed.scan_one(file.path().native(), {}, s);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(counts(s), "files 1 added 2 skipped 0");
    EXPECT_EQ(bed.prompts(), "q (edited);before;" + old_text + ";after");
    EXPECT_EQ(s.warnings,
              std::vector<std::string>{std::string(id_clash_line_warning) + file.path().filename().string()});
    EXPECT_EQ(bed.cursor(file.path().native()), std::to_string(file.size()));

    ScanSummary again;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, again).ok());
    EXPECT_EQ(counts(again), "files 1 added 0 skipped 0");
    EXPECT_TRUE(again.warnings.empty());
}

TEST(ScanFile, AFailingLineRollsTheWholeFileBack) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("kept", prompt_time(1));
    ScanSummary s;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, s).ok());
    // Includes visited, so the comparison below also shows that the failed scan did not record its
    // visit, which would make a retry under that id return early.
    const std::string before = bed.cursor(file.path().native(), "offset,header_hash,context,visited");

    // The tenth line fails to be stored: the nine before it are not stored either.
    for (int i = 2; i < 10; ++i) file.user_event("lost " + std::to_string(i), prompt_time(i));
    file.user_event("refused", prompt_time(10)).user_event("after", prompt_time(20));
    // RAISE(ABORT) undoes only the failing insert and leaves the transaction open. The "lost"
    // prompts before it therefore disappear only if the scan itself rolls back.
    bed.refuse_prompt("refused");
    ScanSummary failed;
    const Status r = bed.scan_one(file.path().native(), {}, failed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "读取会话记录失败");
    EXPECT_EQ(bed.prompts(), "kept");
    EXPECT_EQ(bed.cursor(file.path().native(), "offset,header_hash,context,visited"), before);
}

TEST(ScanFile, MegabyteLinesAndALongHeaderReadLikeShortOnes) {
    ScanBed bed;
    bed.track(kAlpha);
    // Taken from home() because bed.session() would already have written a short header.
    auto file = bed.home().session();
    auto long_header = test::meta_in(kAlpha);
    long_header.instructions = std::string(100000, 'i');
    file.header(long_header);
    const std::string big_prompt(3 * 1024 * 1024, 'q');
    // The long reasoning and tool output lines give no prompts, but must be crossed exactly: one
    // byte off and the small prompt behind them would not parse.
    file.reasoning(5 * 1024 * 1024, prompt_time(1))
        .user_event("small", prompt_time(2))
        .function_call_output(2 * 1024 * 1024, prompt_time(3))
        .user_event(big_prompt, prompt_time(4));
    ScanSummary s;
    const Status r = bed.scan_one(file.path().native(), {}, s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(counts(s), "files 1 added 2 skipped 0");
    EXPECT_EQ(bed.prompts("length(content)"), "5;" + std::to_string(big_prompt.size()));
    EXPECT_EQ(bed.cursor(file.path().native(), "header_hash"), sha256_hex(first_line(file.path())));
    EXPECT_EQ(bed.cursor(file.path().native()), std::to_string(file.size()));
}

TEST(ScanFile, HeadersThatGiveNoContext) {
    ScanBed bed;
    bed.track(kAlpha);

    // Unfinished: a warning naming the file, no cursor; once finished it is read.
    auto unfinished = bed.home().session();
    unfinished.truncated_line({{"type", "session_meta"}, {"payload", {{"id", "u"}, {"cwd", kAlpha}}}});
    ScanSummary s;
    ASSERT_TRUE(bed.scan_one(unfinished.path().native(), {}, s).ok());
    ASSERT_TRUE(bed.scan_one(unfinished.path().native(), {}, s).ok());
    // The file was scanned twice into this summary under two visit ids, and the same warning is
    // listed once.
    EXPECT_EQ(s.warnings, std::vector<std::string>{"会话头尚未写完，将在下次扫描继续：" +
                                                   unfinished.path().filename().string()});
    EXPECT_EQ(s.files, 0u);
    EXPECT_EQ(bed.cursor(unfinished.path().native()), "");

    // Not a session header: skipped with a warning, no cursor.
    auto headless = bed.home().session();
    headless.user_event("orphan", prompt_time(1));
    ScanSummary h;
    ASSERT_TRUE(bed.scan_one(headless.path().native(), {}, h).ok());
    EXPECT_EQ(h.warnings, std::vector<std::string>{"某个会话缺少可靠的会话元数据，已跳过。"});
    EXPECT_EQ(bed.cursor(headless.path().native()), "");

    // Not JSON, which no later write of Codex mends: skipped with a warning naming the file, no
    // cursor, rather than ending this scan and every later one.
    auto broken = bed.home().session();
    // Unlike the unfinished header, this line has its line feed, so it counts as complete and
    // waiting for more bytes would not help.
    broken.raw("{\"type\":\"session_meta\",\n").user_event("unreachable", prompt_time(1));
    ScanSummary b;
    ASSERT_TRUE(bed.scan_one(broken.path().native(), {}, b).ok());
    EXPECT_EQ(b.warnings,
              std::vector<std::string>{std::string(unreadable_header_warning) + broken.path().filename().string()});
    EXPECT_EQ(b.files, 0u);
    EXPECT_EQ(bed.cursor(broken.path().native()), "");
    EXPECT_EQ(bed.prompts(), "");
}

TEST(ScanFile, SubagentSessionsAreNeverIngested) {
    ScanBed bed;
    bed.track(kAlpha);
    auto by_header = bed.home().session();
    auto exec = test::meta_in(kAlpha);
    exec.source = "exec";
    by_header.header(exec).user_event("hidden", prompt_time(1));
    // Its header is an ordinary one; only the hint passed to the scan below marks it as a
    // sub-agent's.
    auto by_hint = bed.session();
    by_hint.user_event("hidden too", prompt_time(1));

    ScanSummary s;
    ASSERT_TRUE(bed.scan_one(by_header.path().native(), {}, s).ok());
    ASSERT_TRUE(bed.scan_one(by_hint.path().native(), ThreadHint{"", "", true}, s).ok());
    by_header.user_event("still hidden", prompt_time(2));
    ASSERT_TRUE(bed.scan_one(by_header.path().native(), {}, s).ok());
    EXPECT_EQ(counts(s), "files 3 added 0 skipped 0");
    EXPECT_EQ(bed.prompts(), "");
    // The cursor stays right behind the header even after a prompt was appended and scanned again,
    // so the body of such a session is never passed over as read.
    EXPECT_EQ(bed.cursor(by_header.path().native()), std::to_string(first_line(by_header.path()).size()));
    EXPECT_EQ(bed.cursor(by_hint.path().native(), "offset,json_extract(context,'$.subagent')"),
              std::to_string(first_line(by_hint.path()).size()) + "|1");
}

// A resumed file also takes the sub-agent flag from its header, not only from the context its
// cursor holds (which an earlier reading may have stored without it).
TEST(ScanFile, AResumedFileTakesTheSubagentFlagFromItsHeader) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.home().session();
    auto meta = test::meta_in(kAlpha);
    meta.agent_path = "/root/explorer";
    file.header(meta).user_event("typed by an agent", prompt_time(1));
    const std::string path = file.path().native();
    const std::string header = first_line(file.path());
    const std::uint64_t resume_at = file.size();
    // Plants a cursor that invites resuming: the hash matches the header and the offset is the end
    // of the file, but the context says it is no sub-agent. Trusting that context alone would
    // store the prompt appended next. The visit text must differ from the scan's, or the scan
    // would return early.
    ASSERT_TRUE(save_cursor(bed.store(), path, static_cast<std::int64_t>(resume_at), sha256_hex(header),
                            FileContext{file.uuid(), std::string(kAlpha), "", false}, "an earlier visit")
                    .ok());
    file.user_event("also by the agent", prompt_time(2));

    ScanSummary s;
    ASSERT_TRUE(bed.scan_one(path, {}, s).ok());
    EXPECT_EQ(counts(s), "files 1 added 0 skipped 0");
    EXPECT_EQ(bed.prompts(), "");
    // The offset has moved back from the end of the file to the end of the header, and the stored
    // flag is corrected to 1.
    EXPECT_EQ(bed.cursor(path, "offset,json_extract(context,'$.subagent')"), std::to_string(header.size()) + "|1");
}

TEST(ScanFile, FilesThatCannotBeOpenedAreWarningsNotErrors) {
    ScanBed bed;
    bed.track(kAlpha);
    const auto dir = bed.home().sessions_dir() / "2025" / "03" / "01";
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "rollout-fifo.jsonl";
    // A plain blocking open of a FIFO waits for a writer, and none ever comes here, so a scan that
    // opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto dangling = dir / "rollout-dangling.jsonl";
    std::filesystem::create_symlink(dir / "missing.jsonl", dangling);
    const auto under_file = dir / "plain" / "rollout-under-a-file.jsonl";
    test::write_file(dir / "plain", "not a folder");
    auto real = bed.session();
    real.user_event("through a link", prompt_time(1));
    const auto link = dir / "rollout-link.jsonl";
    // The target is a readable session, so the warning expected for this path shows that the link
    // itself is refused, not its content.
    std::filesystem::create_symlink(real.path(), link);

    ScanSummary s;
    // The folder comes last and is named by its final path component, hence the "01" in the
    // expected warnings, which follow the order of this list.
    for (const auto& p : {fifo, dangling, under_file, link, std::filesystem::path(dir)}) {
        const Status r = bed.scan_one(p.native(), {}, s);
        EXPECT_TRUE(r.ok()) << p;
    }
    const std::vector<std::string> expected = {
        "无法读取会话文件：rollout-fifo.jsonl", "无法读取会话文件：rollout-dangling.jsonl",
        "无法读取会话文件：rollout-under-a-file.jsonl", "无法读取会话文件：rollout-link.jsonl",
        "无法读取会话文件：01"};
    EXPECT_EQ(s.warnings, expected);
    EXPECT_EQ(counts(s), "files 0 added 0 skipped 0");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "0");
}

TEST(ScanFile, CursorContextTitleAndPathTexts) {
    ScanBed bed;
    bed.track(kAlpha);
    bed.track(test::kBeta);
    auto file = bed.session();
    file.user_event("in alpha", prompt_time(1)).turn_context(std::string(test::kBeta), prompt_time(2));
    file.user_event("in beta", prompt_time(3));
    ScanSummary s;
    ASSERT_TRUE(bed.scan_one(file.path().native(), ThreadHint{"", "Index title", false}, s).ok());
    // The context holds the folder in force at the end of the file, not the header's, because a
    // resumed scan does not pass the turn context again.
    EXPECT_EQ(bed.cursor(file.path().native(), "json_extract(context,'$.cwd'),json_extract(context,'$.title')"),
              std::string(test::kBeta) + "|Index title");

    // The working folder moved by the turn context carries over to later scans.
    file.user_event("still beta", prompt_time(4));
    // The hint is empty this time, so the title checked below can only come from the cursor's
    // context.
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, s).ok());
    EXPECT_EQ(bed.prompts("content,project,session_title"),
              "in alpha|/srv/alpha|Index title;in beta|/srv/beta|Index title;still beta|/srv/beta|Index title");

    // A stored context that does not read back: the file is read again from its header rather
    // than resumed without a session, so nothing after it is lost.
    ASSERT_TRUE(bed.archive().db().exec("UPDATE cursors SET context='{}'").ok());
    file.user_event("after repair", prompt_time(5));
    ScanSummary repaired;
    ASSERT_TRUE(bed.scan_one(file.path().native(), {}, repaired).ok());
    // Offset and header hash were left valid, so the context alone caused the restart: the three
    // stored prompts are skipped and the new one is added. Passing the turn context again is what
    // puts it in beta.
    EXPECT_EQ(counts(repaired), "files 1 added 1 skipped 3");
    EXPECT_EQ(bed.archive().rows("SELECT project FROM prompts WHERE content='after repair'"), "/srv/beta");

    // The same file under another path text has its own cursor and finds its prompts stored.
    const std::string other = (file.path().parent_path() / "." / file.path().filename()).native();
    // The path differs only by a "/./" that joining does not remove. Cursors are keyed by the
    // text, so this one starts at the header, while the prompts are recognised as the same four.
    ScanSummary twice;
    ASSERT_TRUE(bed.scan_one(other, {}, twice).ok());
    EXPECT_EQ(counts(twice), "files 1 added 0 skipped 4");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "2");
}

}  // namespace
}  // namespace qm
