// How a scan reads and groups its work must not show in the archive: the program's way (large
// reads, lines parsed straight from the file, several files per transaction, unchanged files
// not opened) builds exactly the archive the plainest way builds (a few bytes per read, every
// line read a second time from the file, a transaction per file, every file opened), scan after
// scan, on one Codex folder full of the lines that are easy to get wrong.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scan_bed.h"
#include "scanner/scan_sessions.h"
#include "scanner_json/byte_reader.h"

namespace qm {
namespace {

using test::ojson;
using test::prompt_time;

const ScanTuning kPlainest{13, 0, std::chrono::milliseconds(0), false, std::chrono::milliseconds(0)};

const std::string kBlock = "<in-app-browser-context>\nurl: https://example.test/\n</in-app-browser-context>";

ojson kinds(ojson list) { return {{"internal_chat_message_metadata_passthrough", {{"content_item_kinds", list}}}}; }

// A user event line of exactly `bytes` bytes, line feed included.
std::string event_of_size(std::size_t bytes, const std::string& timestamp) {
    ojson line = {{"timestamp", timestamp}, {"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", ""}}}};
    const std::size_t base = line.dump().size() + 1;
    line["payload"]["message"] = std::string(bytes - base, 'm');
    return line.dump() + "\n";
}

class TwoArchives {
public:
    TwoArchives() : home_(fast_.settings().codex_home) {
        for (Settings* s : {&fast_.settings(), &plain_.settings()}) {
            s->projects.push_back({std::string(test::kAlpha), "alpha", true, std::nullopt});
            s->excluded_keywords = {"secret"};
        }
        plain_.settings().codex_home = fast_.settings().codex_home;
    }

    test::CodexHome& home() { return home_; }
    std::vector<Settings*> settings() { return {&fast_.settings(), &plain_.settings()}; }

    // Scans into both archives; answers the bytes of session files the program's way read.
    std::uint64_t scan_both(const std::string& step) {
        const std::uint64_t before = BufferedReader::fd_bytes_read();
        auto fast = scan_sessions(fast_.store(), fast_.settings(), test::at_ms(test::kNowMs));
        const std::uint64_t read = BufferedReader::fd_bytes_read() - before;
        auto plain = scan_sessions(plain_.store(), plain_.settings(), test::at_ms(test::kNowMs), kPlainest);
        EXPECT_TRUE(fast.ok()) << step << ": " << fast.error().chain();
        EXPECT_TRUE(plain.ok()) << step << ": " << plain.error().chain();
        if (fast.ok() && plain.ok()) {
            EXPECT_EQ(summary_text(*fast), summary_text(*plain)) << step;
            last_summary_ = summary_text(*fast);
        }
        for (const char* query : {
                 "SELECT * FROM prompts ORDER BY id",
                 "SELECT * FROM fingerprints ORDER BY fingerprint",
                 "SELECT path,offset,header_hash,context FROM cursors ORDER BY path",
                 "SELECT count(DISTINCT visited) FROM cursors",
                 "SELECT * FROM keyword_sessions ORDER BY session_id",
                 "SELECT key,value FROM meta ORDER BY key",
                 "SELECT * FROM archive_changes",
                 "SELECT * FROM pass_states ORDER BY pass",
             }) {
            EXPECT_EQ(fast_.rows(query), plain_.rows(query)) << step << ": " << query;
        }
        return read;
    }

    const std::string& last_summary() const { return last_summary_; }
    std::string rows(std::string_view query) { return fast_.rows(query); }

private:
    static std::string summary_text(const ScanSummary& s) {
        std::string out = test::counts(s) + " sanitized " + std::to_string(s.sanitized);
        for (const auto& w : s.warnings) out += "\n" + w;
        return out;
    }

    test::Archive fast_;
    test::Archive plain_;
    test::CodexHome home_;
    std::string last_summary_;
};

TEST(ScanEquivalence, EveryWayOfReadingBuildsTheSameArchive) {
    TwoArchives two;
    auto& home = two.home();
    std::vector<test::SessionFile> files;

    // A long session: pairs, long lines of every kind, lines that give nothing, lines that
    // cannot be read, and a last line still being written.
    auto a = home.session("2025-03-01T08:00:00");
    a.header(test::meta_in(test::kAlpha));
    a.turn_context(std::string(test::kAlpha), prompt_time(1));
    a.user_response({"first question"}, prompt_time(2)).user_event("first question", prompt_time(2));
    a.reasoning(300'000, prompt_time(3)).function_call_output(200'000, prompt_time(3));
    std::string long_text;
    while (long_text.size() < 100'000) long_text += "长的问题 \"quoted\" \\ tab\t é 😀 ";
    a.user_response({long_text}, prompt_time(4)).user_event(long_text, prompt_time(4));
    a.raw(event_of_size(line_memory_limit, prompt_time(5)));
    a.raw(event_of_size(line_memory_limit + 1, prompt_time(6)));
    a.user_event(kBlock + "\n## My request:\nbehind a browser context", prompt_time(7));
    a.user_event("<environment_context>\n<cwd>/x</cwd>", prompt_time(8)).user_event(" \n\t", prompt_time(8));
    a.user_response({"text", "not the user's"}, prompt_time(9), kinds({"user.text", "other"}));
    a.user_event("a secret plan", prompt_time(10)).user_event("replayed", prompt_time(11), {{"replayed", true}});
    a.invalid_utf8_line(prompt_time(12)).raw("\n").raw("{\"type\":\"event_msg\",\"payload\":{\"type\":1}}\n");
    a.padded_line(3 * line_memory_limit).user_event("after the broken lines", prompt_time(13));
    a.truncated_line({{"timestamp", prompt_time(14)}, {"type", "event_msg"},
                      {"payload", {{"type", "user_message"}, {"message", "still being written"}}}});
    files.push_back(a);

    // A header longer than the in-memory limit, in the archived folder, not in the index.
    test::SessionMeta big = test::meta_in(test::kAlpha);
    big.instructions = std::string(100'000, 'i');
    auto b = home.session("2025-03-02T08:00:00", true);
    b.header(big).user_event("from the archived folder", prompt_time(15));
    files.push_back(b);

    // Sessions that store nothing: a sub-agent's, an untracked folder's, one with only its header.
    test::SessionMeta helper = test::meta_in(test::kAlpha);
    helper.source = "exec";
    auto c = home.session("2025-03-03T08:00:00");
    c.header(helper).user_event("typed by an agent", prompt_time(16));
    auto d = home.session("2025-03-04T08:00:00");
    d.header(test::meta_in(test::kBeta)).user_event("in another project", prompt_time(17));
    auto e = home.session("2025-03-05T08:00:00");
    e.header(test::meta_in(test::kAlpha));
    files.insert(files.end(), {c, d, e});

    // Files that give warnings: an unfinished header, a first line that is no header, a header
    // that cannot be read.
    auto f = home.session("2025-03-06T08:00:00");
    f.truncated_line({{"type", "session_meta"}, {"payload", {{"id", "x"}}}});
    auto g = home.session("2025-03-07T08:00:00");
    g.user_event("no header before me", prompt_time(18));
    auto h = home.session("2025-03-08T08:00:00");
    h.raw("{\"type\":\"session_meta\",\"payload\":{\"cwd\":3}}\n");
    files.insert(files.end(), {f, g, h});

    auto index = home.index(1);
    test::ThreadRow row;
    row.id = a.uuid();
    row.rollout_path = a.path().string();
    row.title = "Indexed title";
    row.source = "cli";
    index.add(row);

    two.scan_both("first scan");
    EXPECT_NE(two.rows("SELECT count(*) FROM prompts"), "0");
    EXPECT_EQ(two.last_summary().substr(0, 8), "files 5 ") << two.last_summary();

    // Appended lines, the unfinished one finished.
    a.raw("\n").user_event("appended later", prompt_time(19));
    b.user_response({"appended to the archived one"}, prompt_time(20));
    two.scan_both("rescan after appending");

    // Left alone for a while: the first rescan keeps what the files are like, the next one finds
    // them unchanged without opening them.
    // Only the files without a cursor (those that gave a warning) are opened again.
    for (const auto& file : files) test::age(file.path());
    two.scan_both("rescan of settled files");
    const std::uint64_t without_cursor = f.size() + g.size() + h.size();
    EXPECT_EQ(two.scan_both("rescan of unchanged files"), without_cursor);

    // The index now names the archived session and retitles the first one.
    {
        auto db = sql::Database::open(index.path().string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec("UPDATE threads SET title='Renamed'").ok());
    }
    test::ThreadRow archived;
    archived.id = b.uuid();
    archived.rollout_path = b.path().string();
    archived.title = "Archived title";
    archived.source = "cli";
    index.add(archived);
    EXPECT_EQ(two.scan_both("rescan with new titles"), without_cursor);
    EXPECT_NE(two.rows("SELECT context FROM cursors WHERE path='" + a.path().string() + "'").find("Renamed"),
              std::string::npos);

    // A wider scope forgets every position: everything is read again.
    for (Settings* s : two.settings()) s->projects.push_back({std::string(test::kBeta), "beta", true, std::nullopt});
    EXPECT_GT(two.scan_both("rescan of a wider scope"), 0u);
    EXPECT_EQ(two.rows("SELECT count(*) FROM prompts WHERE content='in another project'"), "1");
}

}  // namespace
}  // namespace qm
