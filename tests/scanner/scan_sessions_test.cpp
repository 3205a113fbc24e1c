/*
 * Runs whole scans over a Codex folder and archive built per test by ScanBed, then compares the
 * summary's counts and warnings and the rows left in the database. A test usually tracks a
 * project, writes session files, may add rows to a state_N.sqlite index, scans, and queries the
 * archive; a second scan after some change shows what the scanner reuses from its cursors. The
 * index pass comes first and the walk over the session folders picks up the remaining files, so
 * many checks are about a file met by both being counted once. Tests on permissions scan on a
 * thread stripped of root's override. A few tests skip the scan and call the path, index name,
 * scope text and warning functions directly.
 */
#include "scanner/scan_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "scan_bed.h"
#include "scanner/codex_index.h"
#include "scanner/scan_scope.h"
#include "scanner/session_dirs.h"
#include "scanner_json/byte_reader.h"

namespace qm {
namespace {

using test::counts;
using test::kAlpha;
using test::kBeta;
using test::ojson;
using test::prompt_time;
using test::ScanBed;
using test::ThreadRow;

// Both texts are compared whole, so a change of wording in the scanner must be repeated here. The
// first is expected when an index exists but cannot be used, the second when a folder cannot be
// listed or entered.
constexpr std::string_view kUnsupported = "Codex 索引结构暂不支持，已改为读取本地会话文件。";
constexpr std::string_view kUnreadableFolder = "部分 Codex 会话目录无法读取。";

// The id and path are taken from the file itself, so the row describes a session that really
// exists. Tests recognise the index by the title, which turns up as session_title; a file without
// a usable row gets its uuid there instead. Passing "exec" as source makes the scan treat the file
// as a sub-agent's and store none of its prompts.
ThreadRow row_for(const test::SessionFile& file, std::string title, std::string source = "cli") {
    ThreadRow row;
    row.id = file.uuid();
    row.rollout_path = file.path().string();
    row.title = std::move(title);
    row.source = std::move(source);
    return row;
}

// Runs `fn` on a thread without the capabilities that let root pass file permissions, so that
// permission bits apply to it even when the tests run as root.
template <class F>
void without_permission_override(F fn) {
    // Linux keeps capabilities per thread, so only this worker loses them and the calling thread
    // can still change modes back afterwards. Capturing by reference is sound because the join
    // below comes before the function returns.
    std::thread worker([&] {
        // A pid of 0 means the calling thread. Version 3 of the interface passes 64 capability
        // bits as two 32-bit structs, which is why data has two elements; a single one would be
        // written past its end.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // Both capabilities have numbers below 32, so their bits are in the first struct. Only
            // the effective set is cleared, since that is the one the kernel consults when it
            // checks file permissions.
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            (void)::syscall(SYS_capset, &header, data);
        }
        // This runs even if the capability calls failed. Callers therefore probe the path
        // themselves inside fn and skip the test when access is still granted, instead of relying
        // on the drop having worked.
        fn();
    });
    worker.join();
}

// The one project is disabled, so the folder that does not exist is never a problem here, while
// the same setting with a tracked project is an error in the next test. The scan is still recorded
// as finished, but no scan_scope is saved.
TEST(ScanSessions, NothingEnabledReadsNoCodexDataButStillFinishes) {
    ScanBed bed;
    bed.settings().codex_home = (bed.archive().dir() / "no-such-folder").string();
    bed.settings().projects.push_back({std::string(kAlpha), "off", false, std::nullopt});
    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(counts(s), "files 0 added 0 skipped 0");
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(bed.archive().rows("SELECT value FROM meta WHERE key='last_scan'"), "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM meta WHERE key='scan_scope'"), "0");
}

// A path that does not exist and a path that is a plain file get the same message. The scan stops
// before last_scan is written, so a failed run cannot pass for a completed one.
TEST(ScanSessions, AMissingCodexFolderIsAnError) {
    for (const bool a_file : {false, true}) {
        SCOPED_TRACE(a_file ? "a file" : "nothing");
        ScanBed bed;
        bed.track(kAlpha);
        bed.settings().codex_home = (bed.archive().dir() / "gone").string();
        if (a_file) test::write_file(bed.settings().codex_home, "");
        auto r = bed.scan();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Codex 数据目录不存在：" + bed.settings().codex_home);
        EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM meta WHERE key='last_scan'"), "0");
    }
}

// Without listing the index stays unseen, without searching nothing in the folder is reached.
TEST(ScanSessions, ACodexFolderThatCannotBeReadIsAWarning) {
    struct Case {
        mode_t mode;
        const char* prompts;
    };
    // Mode 0 grants nothing. Mode 0300 lacks read, so the folder cannot be listed, yet a known
    // name such as the sessions folder can still be entered and its prompt is stored. Mode 0600
    // lets names be listed, but without the search bit nothing below can be opened.
    for (const Case c : {Case{0, ""}, Case{0300, "readable"}, Case{0600, ""}}) {
        // The trace prints the mode in decimal: 0300 shows as 192 and 0600 as 384.
        SCOPED_TRACE(c.mode);
        ScanBed bed;
        bed.track(kAlpha);
        auto file = bed.session();
        file.user_event("readable", prompt_time(1));
        const auto home = bed.home().root();
        ASSERT_EQ(::chmod(home.c_str(), c.mode), 0);

        bool denied = false;
        // Starts as an empty summary because Result needs a value before the lambda assigns the
        // real one. It is looked at only after the skip below has ruled out that no scan ran.
        Result<ScanSummary> r = ScanSummary{};
        without_permission_override([&] {
            const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
            struct stat st {};
            // Two probes are needed, since one bit is enough to defeat each. Opening fails for 0
            // and 0300, which lack read; for 0600 it succeeds and only the stat of a path below
            // the folder fails.
            denied = fd < 0 || ::stat(bed.home().sessions_dir().c_str(), &st) != 0;
            if (fd >= 0) ::close(fd);
            if (denied) r = bed.scan();
        });
        // Restored before the skip and the fatal assertions, which can leave the test early and
        // would otherwise leave the folder locked.
        ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
        if (!denied) GTEST_SKIP() << "this process reads folders whatever their permissions";
        ASSERT_TRUE(r.ok()) << r.error().chain();
        EXPECT_EQ(r->warnings, std::vector<std::string>{std::string(kUnreadableFolder)});
        EXPECT_EQ(bed.prompts(), c.prompts);
        // Unlike a folder that does not exist, an unreadable one lets the scan run to its end and
        // be recorded.
        EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM meta WHERE key='last_scan'"), "1");
    }
}

TEST(ScanSessions, IndexedFilesAreReadOnceAndTheWalkReadsTheRest) {
    ScanBed bed;
    bed.track(kAlpha);
    auto indexed = bed.session();
    indexed.user_event("from the index", prompt_time(1));
    auto walked = bed.session(kAlpha, true);
    walked.user_event("from the walk", prompt_time(2));

    // Rows the index pass must pass over: outside the session folders, climbing out of them,
    // a missing file, the wrong extension, a link to a file.
    const auto outside_dir = bed.archive().dir() / "elsewhere";
    // The decoys carry the bytes of a valid session, so only their location, name or type can be
    // the reason they are passed over. If one were read, the file and cursor counts below would go
    // above 2.
    test::write_file(outside_dir / "rollout-outside.jsonl", test::read_file(indexed.path()));
    // As text this path begins with the sessions folder, but its two ".." steps lead out of it. A
    // plain prefix comparison would accept it.
    const auto climbing = bed.home().sessions_dir() / ".." / ".." / "elsewhere" / "rollout-outside.jsonl";
    auto json_file = bed.home().sessions_dir() / "rollout-other.json";
    test::write_file(json_file, test::read_file(indexed.path()));
    const auto file_link = bed.home().sessions_dir() / "rollout-link.jsonl";
    std::filesystem::create_symlink(outside_dir / "rollout-outside.jsonl", file_link);

    auto index = bed.home().index(3);
    index.add(row_for(indexed, "Indexed title"));
    for (const auto& p : {outside_dir / "rollout-outside.jsonl", climbing, json_file, file_link,
                          bed.home().sessions_dir() / "rollout-missing.jsonl"}) {
        // The decoy rows reuse the real session's id. If the scanner took titles by id from rows
        // it rejects, "must not be read" could replace "Indexed title" in the check below.
        ThreadRow r = row_for(indexed, "must not be read");
        r.rollout_path = p.string();
        index.add(r);
    }

    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(counts(s), "files 2 added 2 skipped 0");
    // The streamed front() is evaluated only when the expectation fails, which means there is at
    // least one warning, so it is not called on an empty vector.
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
    // The walked file has no index row, so its title falls back to the session's uuid.
    EXPECT_EQ(bed.prompts("content,session_title"), "from the index|Indexed title;from the walk|" + walked.uuid());
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "2");
    // One distinct value for two cursors shows that the index pass and the walk stamp the same
    // visit.
    EXPECT_EQ(bed.archive().rows("SELECT count(DISTINCT visited) FROM cursors"), "1");
    EXPECT_EQ(bed.archive().rows("SELECT value FROM meta WHERE key='last_scan'"), "2027-01-15T08:00:00.000Z");
}

// Files with nothing new share the scan's transaction: the walk must still see a file the index
// pass already visited, and every visit must land.
TEST(ScanSessions, UnchangedFilesAreVisitedOnceAndAllCarryTheScansVisit) {
    ScanBed bed;
    bed.track(kAlpha);
    auto indexed = bed.session();
    indexed.user_event("indexed", prompt_time(1));
    auto walked = bed.session(kAlpha, true);
    walked.user_event("walked", prompt_time(2));
    auto subagent = bed.session();
    subagent.user_event("hidden", prompt_time(3));
    auto grows = bed.session();
    grows.user_event("first", prompt_time(4));
    auto index = bed.home().index(1);
    index.add(row_for(indexed, "Indexed title"));
    // The "exec" source turns this file into a sub-agent's: it is counted among the 4 files, but
    // its prompt is not stored, which leaves 3 added.
    index.add(row_for(subagent, "Helper", "exec"));

    ASSERT_EQ(counts(bed.scan_ok()), "files 4 added 3 skipped 0");
    const auto cursors = [&] {
        return bed.archive().rows("SELECT path,offset,header_hash,context FROM cursors ORDER BY path");
    };
    const std::string positions = cursors();
    const std::string first_visit = bed.archive().rows("SELECT DISTINCT visited FROM cursors");
    // 36 characters is the length of a UUID in text form. The check also shows that the query gave
    // one value, as a second distinct visit would make the text longer.
    ASSERT_EQ(first_visit.size(), 36u);

    // Every file is small enough for its header read to take it whole: a file read twice would
    // show in the byte count, one counted twice in `files`.
    std::uint64_t unchanged_bytes = 0;
    // These files are not aged, so they still count as freshly written and the next scan opens
    // them again. The expected byte count is therefore the sum of their sizes and not zero.
    for (const auto* f : {&indexed, &walked, &subagent, &grows}) unchanged_bytes += f->size();
    std::uint64_t before = BufferedReader::fd_bytes_read();
    ASSERT_EQ(counts(bed.scan_ok()), "files 4 added 0 skipped 0");
    EXPECT_EQ(BufferedReader::fd_bytes_read() - before, unchanged_bytes);
    EXPECT_EQ(cursors(), positions);
    const std::string second_visit = bed.archive().rows("SELECT DISTINCT visited FROM cursors");
    EXPECT_EQ(second_visit.size(), 36u);
    EXPECT_NE(second_visit, first_visit);

    // One file with a new line beside unchanged ones: its own transaction and the closing batch
    // both carry this scan's visit.
    const std::uint64_t grows_before = grows.size();
    grows.user_event("second", prompt_time(5));
    before = BufferedReader::fd_bytes_read();
    ASSERT_EQ(counts(bed.scan_ok()), "files 4 added 1 skipped 0");
    // unchanged_bytes holds the old sizes. The header read takes in the grown file whole, new line
    // included, and the read from the cursor takes that line once more. If the line has 150 bytes,
    // the total rises by 300.
    EXPECT_EQ(BufferedReader::fd_bytes_read() - before, unchanged_bytes + 2 * (grows.size() - grows_before));
    EXPECT_EQ(bed.archive().rows("SELECT count(DISTINCT visited) FROM cursors"), "1");
    EXPECT_NE(bed.archive().rows("SELECT DISTINCT visited FROM cursors"), second_visit);
    EXPECT_EQ(bed.cursor(grows.path().native()), std::to_string(grows.size()));
    // A sub-agent's cursor stops right after the header line, at the first newline plus one,
    // although a prompt follows. The context remembers the sub-agent mark, which json_extract
    // returns as 1.
    EXPECT_EQ(bed.cursor(subagent.path().native(), "offset,json_extract(context,'$.subagent')"),
              std::to_string(test::read_file(subagent.path()).find('\n') + 1) + "|1");
}

// A file left alone since its cursor was saved is not opened again; any change the file system
// can see (size, times, inode, mode) has it read as before, and so does a file written too
// recently to be trusted.
TEST(ScanSessions, OnlyAFileExactlyAsItWasIsLeftUnopened) {
    // change is applied between two scans, counts is the summary expected of the second one, and
    // opened says whether that scan may read bytes at all.
    struct Case {
        const char* name;
        std::function<void(ScanBed&, test::SessionFile&)> change;
        std::string counts;
        bool opened;
    };
    const auto header_length = [](const test::SessionFile& f) { return test::read_file(f.path()).find('\n') + 1; };
    const Case cases[] = {
        {"nothing", [](ScanBed&, test::SessionFile&) {}, "files 1 added 0 skipped 0", false},
        {"appended",
         [](ScanBed&, test::SessionFile& f) {
             f.user_event("appended", prompt_time(3));
             // Aging the file again after the write keeps "written too recently" from being the
             // reason it is read, so the case tests the change itself.
             test::age(f.path());
         },
         "files 1 added 1 skipped 0", true},
        {"written anew at the same size",
         [](ScanBed&, test::SessionFile& f) {
             // Another header: read again from its end, the prompts are found again.
             std::string bytes = test::read_file(f.path());
             // Both strings have 12 characters, so the size stays the same and cannot give the
             // change away. The altered header no longer matches the saved cursor, and both known
             // prompts are met again, giving skipped 2.
             bytes.replace(bytes.find("codex_cli_rs"), 12, "codex_cli_RS");
             test::write_file(f.path(), bytes);
             test::age(f.path());
         },
         "files 1 added 0 skipped 2", true},
        {"touched",
         [](ScanBed&, test::SessionFile& f) {
             // UTIME_OMIT leaves the access time alone, and only the modification time moves, to
             // 1,700,000,000 seconds and 5 nanoseconds. The contents are as before, so the file is
             // opened but its cursor still holds and nothing is added or skipped.
             struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
             // A failed ASSERT inside a lambda returns from the lambda alone. The second scan
             // still runs after it and is checked as usual.
             ASSERT_EQ(::utimensat(AT_FDCWD, f.path().c_str(), times, 0), 0);
         },
         "files 1 added 0 skipped 0", true},
        {"replaced by a copy",
         [](ScanBed&, test::SessionFile& f) {
             struct stat st {};
             ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
             const auto copy = f.path().string() + ".new";
             test::write_file(copy, test::read_file(f.path()));
             // The copy gets the old file's times and has the same size, so these cannot reveal
             // the swap. The rename puts a different inode under the old path.
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
             std::filesystem::rename(copy, f.path());
         },
         "files 1 added 0 skipped 0", true},
        {"made a sub-agent's by the index",
         [](ScanBed& bed, test::SessionFile& f) { bed.home().index(1).add(row_for(f, "Helper", "exec")); },
         "files 1 added 0 skipped 0", true},
        {"written just now", [](ScanBed&, test::SessionFile& f) { test::write_file(f.path(), test::read_file(f.path())); },
         "files 1 added 0 skipped 0", true},
    };
    for (const Case& c : cases) {
        ScanBed bed;
        bed.track(kAlpha);
        auto file = bed.session();
        file.user_event("first", prompt_time(1)).user_event("second", prompt_time(2));
        test::age(file.path());
        ASSERT_EQ(counts(bed.scan_ok()), "files 1 added 2 skipped 0") << c.name;
        // What the file is like is kept with the cursor it was read to.
        EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursor_files f JOIN cursors c USING(path,offset,header_hash)"),
                  "1")
            << c.name;

        c.change(bed, file);
        const std::uint64_t before = BufferedReader::fd_bytes_read();
        const ScanSummary s = bed.scan_ok();
        EXPECT_EQ(counts(s), c.counts) << c.name;
        EXPECT_TRUE(s.warnings.empty()) << c.name;
        // Only whether something was read matters here, so the comparison asks for more than
        // before and not for an exact amount.
        EXPECT_EQ(BufferedReader::fd_bytes_read() > before, c.opened) << c.name;
        EXPECT_EQ(bed.archive().rows("SELECT count(DISTINCT visited) FROM cursors"), "1") << c.name;
        const std::string offset = bed.cursor(file.path().native());
        // Once the index marks the session as a sub-agent's, its cursor goes back to the end of
        // the header. In the other cases the cursor ends at the file's size.
        EXPECT_EQ(offset, std::to_string(std::string_view(c.name) == "made a sub-agent's by the index"
                                             ? header_length(file)
                                             : file.size()))
            << c.name;
    }

    // A file whose permissions changed is opened, and found unreadable.
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("first", prompt_time(1));
    test::age(file.path());
    ASSERT_EQ(counts(bed.scan_ok()), "files 1 added 1 skipped 0");
    // Neither size nor contents change. If the scan compared only those, it would go on treating
    // the file as known and would not notice that it can no longer be read.
    ASSERT_EQ(::chmod(file.path().c_str(), 0), 0);
    bool denied = false;
    Result<ScanSummary> r = ScanSummary{};
    without_permission_override([&] {
        const int fd = ::open(file.path().c_str(), O_RDONLY);
        denied = fd < 0;
        if (fd >= 0) ::close(fd);
        if (denied) r = bed.scan();
    });
    if (!denied) GTEST_SKIP() << "this process reads files whatever their permissions";
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->warnings, std::vector<std::string>{"无法读取会话文件：" + file.path().filename().string()});
}

// The passes over stored prompts (re-sanitising, keyword exclusions, the sweep of fingerprints
// that carry nothing) see what anyone wrote since the last scan; once they find nothing to do
// they are not run again until something they read is written.
TEST(ScanSessions, PassesOverStoredPromptsRunAgainOnlyAfterWritesToWhatTheyRead) {
    ScanBed bed;
    bed.track(kAlpha);
    bed.settings().excluded_keywords = {"secret"};
    auto file = bed.session();
    file.user_event("plain", prompt_time(1));
    ASSERT_EQ(counts(bed.scan_ok()), "files 1 added 1 skipped 0");

    // Written behind the scan's back, as another program might.
    const auto add = [&](const std::string& id, const std::string& content) {
        // The statements are pasted together from strings, so an id or content given to add must
        // not contain a single quote.
        bed.archive().exec("INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f-" + id + "','t')");
        // Values are given by position, so a change to the columns of prompts must be followed
        // here. The text time and 1800000000000 milliseconds name the same instant and have to
        // stay in step.
        bed.archive().exec("INSERT INTO prompts VALUES('p-" + id + "','f-" + id + "','" + std::string(kAlpha) +
                           "','s','s','2027-01-15T08:00:00.000Z',1800000000000,'" + content + "','',0,'event')");
    };
    // Sanitising strips this wrapper together with the request heading and keeps what follows, so
    // block + "cleaned" is stored as "cleaned" and counted in sanitized.
    const std::string block = "<in-app-browser-context>\nurl: x\n</in-app-browser-context>\n## My request:\n";
    add("secret", "a secret");
    add("block", block + "cleaned");
    bed.archive().exec("INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f-orphan','t')");
    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(s.sanitized, 1u);
    EXPECT_EQ(bed.archive().rows("SELECT p.content FROM prompts p JOIN fingerprints f USING(fingerprint) WHERE "
                                 "f.decision='keyword'"),
              "a secret");
    // The orphan has no prompt and no decision, so the sweep removes it. The fingerprint marked
    // 'keyword' carries a decision and stays.
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM fingerprints WHERE fingerprint='f-orphan'"), "0");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM prompts WHERE content='cleaned'"), "1");

    // Nothing written since: a change slipped in without being counted is not looked at...
    bed.scan_ok();
    // The preceding scan lets the passes settle, since the one before it had itself changed rows.
    // Without this trigger the update below is not counted, and p-secret turns into a row that
    // needs sanitising without the scan knowing.
    bed.archive().exec("DROP TRIGGER count_prompt_updates");
    bed.archive().exec("UPDATE prompts SET content='" + block + "later' WHERE id='p-secret'");
    EXPECT_EQ(bed.scan_ok().sanitized, 0u);
    // ...nor after mere additions, when the passes look at the added rows alone...
    add("new-block", block + "fresh");
    add("new-secret", "another secret");
    bed.archive().exec("INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f-new-orphan','t')");
    // The result is 1 and not 2: new-block is cleaned as an added row, while the uncounted change
    // to p-secret is still not looked at. The query for 'later' below confirms it.
    EXPECT_EQ(bed.scan_ok().sanitized, 1u);
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM prompts WHERE content='fresh'"), "1");
    EXPECT_EQ(bed.archive().rows("SELECT f.decision FROM prompts p JOIN fingerprints f USING(fingerprint) WHERE "
                                 "p.id='p-new-secret'"),
              "keyword");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM fingerprints WHERE fingerprint='f-new-orphan'"), "0");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM prompts WHERE content='later'"), "0");
    // ...until a write that shows makes them look at everything again.
    bed.archive().exec("UPDATE fingerprints SET updated_at='u' WHERE fingerprint='f-secret'");
    // The counted write to a fingerprint makes the passes start over on all rows, and now p-secret
    // is cleaned to "later". That is the one sanitised prompt.
    EXPECT_EQ(bed.scan_ok().sanitized, 1u);
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM prompts WHERE content='later'"), "1");
}

// A scan that fails still saves the visits it noted before the failure.
TEST(ScanSessions, AFailingScanStillSavesTheVisitsItNoted) {
    ScanBed bed;
    bed.track(kAlpha);
    auto good = bed.session();
    good.user_event("kept", prompt_time(1));
    auto index = bed.home().index(1);
    // The test depends on good being handled before bad, so its row is added first. Were the order
    // reversed, the scan would end before good was visited.
    index.add(row_for(good, "first"));
    auto bad = bed.session();
    bad.user_event("fine so far", prompt_time(2));
    index.add(row_for(bad, "second"));
    ASSERT_EQ(counts(bed.scan_ok()), "files 2 added 2 skipped 0");
    const std::string first_visit = bed.cursor(good.path().native(), "visited");

    bad.user_event("refused", prompt_time(3));
    bed.refuse_prompt("refused");
    auto r = bed.scan();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "读取会话记录失败");
    const std::string failed_visit = bed.cursor(good.path().native(), "visited");
    EXPECT_EQ(failed_visit.size(), 36u);
    // good has nothing new, so its visit is merely noted for a later batch, and the failing scan
    // has to write that batch out. bad's own cursor is rolled back with its prompt and keeps the
    // first visit.
    EXPECT_NE(failed_visit, first_visit);
    EXPECT_EQ(bed.cursor(bad.path().native(), "visited"), first_visit);
}

TEST(ScanSessions, TheNewestIndexByNumberIsUsed) {
    struct Name {
        const char* text;
        std::optional<std::uint32_t> n;
    };
    // The number must fit 32 bits: 4294967295 is accepted and 4294967296 is refused, not wrapped
    // to 0. A leading plus is allowed, but a minus, a space, other letter case or a suffix such as
    // -wal is not.
    const Name names[] = {{"state_5.sqlite", 5},          {"state_12.sqlite", 12},  {"state_+7.sqlite", 7},
                          {"state_4294967295.sqlite", 4294967295u}, {"state_4294967296.sqlite", {}},
                          {"state_x.sqlite", {}},         {"state_-1.sqlite", {}},  {"state_.sqlite", {}},
                          {"state_+.sqlite", {}},         {"state_1.SQLITE", {}},   {"State_1.sqlite", {}},
                          {"state_1.sqlite-wal", {}},     {"state_ 1.sqlite", {}}};
    for (const Name& n : names) EXPECT_EQ(find_state_databases(n.text), n.n) << n.text;

    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("hello", prompt_time(1));
    // Numbers 5 and 12 tell numeric order from text order: compared as text, "state_5" sorts after
    // "state_12" and the wrong index would be chosen.
    bed.home().index(5).add(row_for(file, "five"));
    bed.home().index(12).add(row_for(file, "twelve"));
    bed.home().index_named("state_x.sqlite").add(row_for(file, "x"));
    bed.home().index_named("state_-1.sqlite").add(row_for(file, "minus one"));
    // Larger numbers that cannot serve: a FIFO (opening it must not wait for a writer) and a folder.
    ASSERT_EQ(::mkfifo((bed.home().root() / "state_99.sqlite").c_str(), 0600), 0);
    // 98 and 99 both outrank 12, so the scanner has to pass over entries that are not regular
    // files and go on to the next lower number, without a warning.
    std::filesystem::create_directory(bed.home().root() / "state_98.sqlite");

    const ScanSummary s = bed.scan_ok();
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(bed.prompts("session_title"), "twelve");
}

TEST(ScanSessions, AnUnusableIndexHandsOverToTheWalk) {
    struct Case {
        const char* name;
        std::function<void(ScanBed&, const test::SessionFile&)> make;
    };
    const Case cases[] = {
        {"not a database",
         [](ScanBed& bed, const test::SessionFile&) {
             test::write_file(bed.home().root() / "state_1.sqlite", std::string(8192, 'x'));
         }},
        {"no rollout_path column",
         [](ScanBed& bed, const test::SessionFile&) {
             bed.home().index(1, {"id", "title", "source"});
         }},
        {"no threads table",
         [](ScanBed& bed, const test::SessionFile&) {
             auto db = sql::Database::open((bed.home().root() / "state_1.sqlite").string(),
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             ASSERT_TRUE(db.ok() && db->exec("CREATE TABLE sessions(id)").ok());
         }},
        {"damaged rows",
         [](ScanBed& bed, const test::SessionFile& file) {
             const auto path = bed.home().root() / "state_1.sqlite";
             {
                 // The inner block closes the database before its file is overwritten, so SQLite
                 // has finished writing and no open connection touches the pages afterwards.
                 auto db = sql::Database::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
                 ASSERT_TRUE(db.ok());
                 // 400 titles of 2000 characters come to 800,000 bytes, which needs at least 195
                 // pages of 4096 bytes. That leaves plenty of row data in the range that is
                 // overwritten next.
                 ASSERT_TRUE(db->exec("PRAGMA page_size=4096; CREATE TABLE threads(id,rollout_path,title,source);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                                      "INSERT INTO threads SELECT i,'" + file.path().string() +
                                      "',printf('%.2000c','t'),'cli' FROM n")
                                 .ok());
             }
             // Pages well past the schema, overwritten: the table opens, its rows do not read.
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             // Page 1 starts at offset 0, so this lands on page 21, and the 40 pages of junk reach
             // to page 60. The schema on page 1 stays intact. Opening with in and out does not
             // truncate, which keeps the remaining pages.
             f.seekp(4096 * 20);
             const std::string junk(4096 * 40, '\xa5');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanBed bed;
        bed.track(kAlpha);
        auto file = bed.session();
        file.user_event("still read", prompt_time(1));
        c.make(bed, file);
        const ScanSummary s = bed.scan_ok();
        // In the damaged case hundreds of rows name the same file, and some may be read before the
        // error. The file must still be counted once and its prompt added once after the walk
        // takes over.
        EXPECT_EQ(counts(s), "files 1 added 1 skipped 0");
        EXPECT_EQ(s.warnings, std::vector<std::string>{std::string(kUnsupported)});
        EXPECT_EQ(bed.prompts(), "still read");
    }
}

TEST(ScanSessions, AnIndexCodexIsWritingIsStillRead) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("hello", prompt_time(1));
    auto index = bed.home().index(1);
    index.add(row_for(file, "Live title"));
    auto writer = sql::Database::open(index.path().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer.ok());
    // The journal mode is set before BEGIN because SQLite does not switch to WAL inside a
    // transaction. In WAL mode a reader sees the last committed state despite an open write, so
    // the scan gets "Live title" and not the pending one.
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; UPDATE threads SET title='uncommitted'").ok());
    const ScanSummary s = bed.scan_ok();
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(bed.prompts("session_title"), "Live title");
}

TEST(ScanSessions, ALockedIndexHandsOverToTheWalk) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("hello", prompt_time(1));
    auto index = bed.home().index(1);
    index.add(row_for(file, "Locked title"));
    auto writer = sql::Database::open(index.path().string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer.ok());
    // With a rollback journal an exclusive transaction shuts readers out. The scan cannot read the
    // index, warns, and lets the walk find the file, whose title then falls back to its uuid.
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; UPDATE threads SET title='x'").ok());
    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(s.warnings, std::vector<std::string>{std::string(kUnsupported)});
    EXPECT_EQ(bed.prompts("content,session_title"), "hello|" + file.uuid());
}

TEST(ScanSessions, AChangedScopeMakesEveryFileBeReadAgain) {
    ScanBed bed;
    bed.track(kAlpha);
    auto alpha = bed.session();
    alpha.user_event("a1", prompt_time(1));
    auto beta = bed.session(kBeta);
    beta.user_event("b1", prompt_time(2));

    // Beta's file is counted although its project is not tracked, so it leaves a cursor behind
    // too. That cursor has to be given up once beta is tracked, or "b1" would not be found.
    EXPECT_EQ(counts(bed.scan_ok()), "files 2 added 1 skipped 0");
    const std::string digest = bed.archive().rows("SELECT value FROM meta WHERE key='scan_scope'");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(counts(bed.scan_ok()), "files 2 added 0 skipped 0");

    // A second project: beta's old line is now wanted, alpha's known one is found again.
    bed.track(kBeta);
    EXPECT_EQ(counts(bed.scan_ok()), "files 2 added 1 skipped 1");
    EXPECT_NE(bed.archive().rows("SELECT value FROM meta WHERE key='scan_scope'"), digest);
    EXPECT_EQ(counts(bed.scan_ok()), "files 2 added 0 skipped 0");

    // A changed look-back.
    bed.settings().projects[1].lookback_hours = 24 * 365 * 10;
    // Only the look-back of the second project changes, from its earlier value to 87,600 hours,
    // yet alpha's file is read again as well. Both prompts are already stored, hence skipped 2.
    EXPECT_EQ(counts(bed.scan_ok()), "files 2 added 0 skipped 2");
}

TEST(ScanSessions, ScopeTextForm) {
    Settings settings;
    // The list is out of order, names /srv/a twice with different look-backs and holds a disabled
    // project. In the expected text the entries are sorted by path and then look-back, with null
    // first, and /srv/off is gone.
    settings.projects = {{"/srv/b", "b", true, 5},        {"/srv/a", "a", true, 48}, {"/srv/a", "a", true, std::nullopt},
                         {"/srv/a/x", "ax", true, 1},     {"/srv/off", "off", false, 1}};
    settings.conversations = {{"s-2", "t", true, 3}, {"s-1", "t", true, std::nullopt}};
    CollectionCutoffs cutoffs;
    cutoffs.projects["/srv/b"] = test::at_ms(1700000000000);
    cutoffs.projects["/srv/a"] = Instant::earliest();
    // The extra 123 milliseconds show that a fraction is printed only when there is one: the
    // project cutoff at 1700000000000 ends in ":20Z", this one in ":20.123Z". The quote in the id
    // must come out escaped.
    cutoffs.conversations["s\"1"] = test::at_ms(1700000000123);
    std::string element;
    scope_json(cutoffs, element);
    EXPECT_EQ(element,
              R"({"projects":{"/srv/a":"-262144-12-31T00:00:00Z","/srv/b":"2023-11-14T22:13:20Z"},)"
              R"("conversations":{"s\"1":"2023-11-14T22:13:20.123Z"}})");
    EXPECT_EQ(scan_scope_text(settings, cutoffs),
              R"(["browser-request-attachments-v7",)" + element +
                  R"(,[["/srv/a",null],["/srv/a",48],["/srv/a/x",1],["/srv/b",5]],[["s-1",null],["s-2",3]]])");
    // The optional third argument takes the place of the sanitiser name at the front of the text,
    // so another sanitiser gives another scope even with equal settings.
    EXPECT_NE(scan_scope_text(settings, cutoffs, "another-sanitiser"), scan_scope_text(settings, cutoffs));
}

TEST(ScanSessions, WarningsKeepTheFirstTwentyDistinctTexts) {
    ScanSummary s;
    for (int i = 0; i < 25; ++i) {
        push_warning(s, "w" + std::to_string(i));
        push_warning(s, "w0");
    }
    // w0 is pushed 26 times but kept once. The list is full after w19, so w20 to w24 are dropped;
    // the newest texts are lost, not the oldest.
    ASSERT_EQ(s.warnings.size(), 20u);
    EXPECT_EQ(s.warnings.front(), "w0");
    EXPECT_EQ(s.warnings.back(), "w19");
    // The four numbers are given by position, so this also pins the order of the members: files,
    // added, sanitized, skipped. Quotes inside a warning have to be escaped.
    EXPECT_EQ(scan_summary_json(ScanSummary{1, 2, 3, 4, {"a\"b"}}),
              R"({"files":1,"added":2,"sanitized":3,"skipped":4,"warnings":["a\"b"]})");

    // One unfinished header met by the index pass and by the walk warns once.
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.home().session();
    // The file's only line is a header without an end. It is not an error, because the rest may
    // still be written, and the scan leaves it for next time.
    file.truncated_line({{"type", "session_meta"}, {"payload", {{"id", "x"}}}});
    bed.home().index(1).add(row_for(file, "t"));
    const ScanSummary scanned = bed.scan_ok();
    EXPECT_EQ(scanned.warnings,
              std::vector<std::string>{"会话头尚未写完，将在下次扫描继续：" + file.path().filename().string()});
}

TEST(ScanSessions, TheWalkPassesOverLinksAndReportsWhatItCannotRead) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("hello", prompt_time(1));
    const auto day = file.path().parent_path();
    std::filesystem::create_symlink(day / "nothing.jsonl", day / "rollout-dangling.jsonl");
    std::filesystem::create_symlink(file.path(), day / "rollout-alias.jsonl");
    // The link points back into the tree being walked. Following it would reach the same session
    // by a second path and count it again.
    std::filesystem::create_directory_symlink(day, bed.home().sessions_dir() / "loop");
    ASSERT_EQ(::mkfifo((day / "rollout-fifo.jsonl").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((day / "not-a-session.jsonl").c_str(), 0600), 0);

    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(counts(s), "files 1 added 1 skipped 0");
    // Links are passed over silently, including the dangling one. The FIFO draws a warning only
    // where its name looks like a session's; the other one is ignored because of its name.
    EXPECT_EQ(s.warnings, std::vector<std::string>{"无法读取会话文件：rollout-fifo.jsonl"});
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "1");

    // A session folder that is a file cannot be listed.
    std::filesystem::create_directories(bed.home().archived_dir().parent_path());
    test::write_file(bed.home().archived_dir(), "");
    // The second scan repeats the FIFO's warning, as nothing was saved for it, and adds the one
    // for the folder. The comparison is in order, so the file's warning has to come first.
    EXPECT_EQ(bed.scan_ok().warnings,
              (std::vector<std::string>{"无法读取会话文件：rollout-fifo.jsonl", std::string(kUnreadableFolder)}));
}

TEST(ScanSessions, AFolderWithoutReadPermissionIsAWarning) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    file.user_event("readable", prompt_time(1));
    const auto locked = bed.home().sessions_dir() / "2024";
    // The locked folder holds a valid session, so the warning stands for data that could not be
    // reached. The session beside it must still be read.
    test::write_file(locked / "rollout-hidden.jsonl", test::read_file(file.path()));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

    bool denied = false;
    Result<ScanSummary> r = ScanSummary{};
    without_permission_override([&] {
        // access() would answer for the real user, capabilities restored; opening tells the truth.
        const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
        denied = fd < 0;
        if (fd >= 0) ::close(fd);
        if (denied) r = bed.scan();
    });
    if (!denied) GTEST_SKIP() << "this process reads folders whatever their permissions";
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->warnings, std::vector<std::string>{std::string(kUnreadableFolder)});
    EXPECT_EQ(bed.prompts(), "readable");
}

TEST(ScanSessions, AFailingFileEndsTheScanKeepingEarlierFiles) {
    ScanBed bed;
    bed.track(kAlpha);
    bed.settings().excluded_keywords = {"secret"};
    auto good = bed.session();
    good.user_event("a secret plan", prompt_time(1)).user_event("plain", prompt_time(2));
    auto index = bed.home().index(1);
    index.add(row_for(good, "first"));
    auto bad = bed.session();
    bad.user_event("lost", prompt_time(3)).user_event("refused", prompt_time(4));
    index.add(row_for(bad, "second"));
    bed.refuse_prompt("refused");

    auto r = bed.scan();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "读取会话记录失败");
    // "lost" precedes the refused prompt in the same file and is rolled back with it. The earlier
    // file's prompts were already committed and survive the error.
    EXPECT_EQ(bed.prompts(), "a secret plan;plain");
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM meta WHERE key='last_scan'"), "0");
    // Keyword exclusions run only after every file was read.
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM fingerprints WHERE excluded=1"), "0");

    test::write_file(bad.path(), "");
    // The file is written anew with a header and "lost" but without the refused prompt, so the
    // refusal still in force no longer applies. The scan completes and the keyword pass finally
    // excludes the stored secret.
    bad.header(test::meta_in(kAlpha)).user_event("lost", prompt_time(3));
    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(counts(s), "files 2 added 1 skipped 0");
    EXPECT_EQ(bed.archive().rows("SELECT p.content FROM prompts p JOIN fingerprints f USING(fingerprint) "
                                 "WHERE f.excluded=1"),
              "a secret plan");
}

// A failure that does not come back (here: the first attempt to store one prompt): the files its
// transaction took with it are read again, the scan goes on past the file and counts each file once.
TEST(ScanSessions, AFailureThatPassesLeavesEveryFileReadOnce) {
    ScanBed bed;
    bed.track(kAlpha);
    // SQLite takes a plain function pointer, so the lambda cannot capture and needs a static to
    // count with. It is set again below so that repeating the test in one process starts afresh.
    static int refusals = 0;
    refusals = 1;
    ASSERT_EQ(sqlite3_create_function(
                  bed.archive().db().raw(), "refuse_once", 0, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* context, int, sqlite3_value**) {
                      sqlite3_result_int(context, refusals > 0 ? 1 : 0);
                      if (refusals > 0) --refusals;
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    // A temporary trigger exists only on this connection, the one the function was registered on.
    // The WHEN clause limits the refusal to the prompt "flaky", and RAISE(ABORT) fails that insert
    // with an error the scan has to deal with.
    bed.archive().exec(
        "CREATE TEMP TRIGGER refuse_once BEFORE INSERT ON main.prompts WHEN NEW.content='flaky' AND refuse_once() "
        "BEGIN SELECT RAISE(ABORT,'refused by the test'); END");
    auto index = bed.home().index(1);
    auto first = bed.session();
    first.user_event("one", prompt_time(1)).user_event("two", prompt_time(2));
    index.add(row_for(first, "first"));
    auto flaky = bed.session();
    flaky.user_event("three", prompt_time(3)).user_event("flaky", prompt_time(4));
    index.add(row_for(flaky, "second"));
    auto later = bed.session();
    later.user_event("five", prompt_time(5));

    const ScanSummary s = bed.scan_ok();
    // Zero proves that the refusal did take place; otherwise the scan would have passed without
    // testing the retry. The 5 added prompts show that those rolled back were not counted twice.
    EXPECT_EQ(refusals, 0);
    EXPECT_EQ(counts(s), "files 3 added 5 skipped 0");
    EXPECT_EQ(bed.prompts(), "one;two;three;flaky;five");
    EXPECT_EQ(bed.archive().rows("SELECT count(DISTINCT visited) FROM cursors"), "1");
    EXPECT_EQ(counts(bed.scan_ok()), "files 3 added 0 skipped 0");
}

// A line Codex left unreadable (here: cut by a crash, the resumed session writing on after it),
// in a tracked session or an untracked one, no longer ends the scan: the files after it are read,
// the keyword pass and pruning run and the scan is recorded.
TEST(ScanSessions, AnUnreadableLineDoesNotStopTheScan) {
    ScanBed bed;
    bed.track(kAlpha);
    bed.settings().excluded_keywords = {"secret"};
    const ojson cut = {{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", "half"}}}};
    auto tracked = bed.session();
    // The cut line has no newline, so "resumed" is written onto the end of it and the combined
    // line cannot be parsed. That is why "resumed" is absent from the prompts below, while the
    // next line reads normally.
    tracked.user_event("before the crash", prompt_time(1)).truncated_line(cut).user_event("resumed", prompt_time(2));
    tracked.user_event("a secret after it", prompt_time(3));
    auto untracked = bed.session(kBeta);
    untracked.truncated_line(cut).user_event("not tracked", prompt_time(4));
    auto later = bed.session();
    later.user_event("in a later file", prompt_time(5));

    const ScanSummary s = bed.scan_ok();
    EXPECT_EQ(counts(s), "files 3 added 3 skipped 0");
    EXPECT_EQ(bed.prompts(), "before the crash;a secret after it;in a later file");
    std::vector<std::string> warnings = s.warnings;
    // The order in which the files are met is not part of the test, so both lists are sorted
    // before they are compared.
    std::sort(warnings.begin(), warnings.end());
    std::vector<std::string> expected = {std::string(unreadable_line_warning) + tracked.path().filename().string(),
                                         std::string(unreadable_line_warning) + untracked.path().filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM meta WHERE key='last_scan'"), "1");
    EXPECT_EQ(bed.archive().rows("SELECT p.content FROM prompts p JOIN fingerprints f USING(fingerprint) "
                                 "WHERE f.excluded=1"),
              "a secret after it");
    // The cursors have moved past the cut lines, so a second scan does not warn about them again.
    EXPECT_TRUE(bed.scan_ok().warnings.empty());
}

TEST(ScanSessions, SessionFilePaths) {
    const std::filesystem::path home = "/data/codex";
    struct Case {
        const char* path;
        bool session;
    };
    // The check works on the path text, as none of these files exist. Doubled slashes and "." are
    // tolerated, ".." that leaves the folder is not, and sessions-old shows that whole folder
    // names are compared, not prefixes.
    const Case cases[] = {
        {"/data/codex/sessions/2025/03/01/rollout-a.jsonl", true},
        {"/data/codex/archived_sessions/rollout-a.jsonl", true},
        {"/data/codex//sessions/./2025/rollout-a.jsonl", true},
        {"/data/codex/sessions/rollout-a.json", false},
        {"/data/codex/sessions/rollout-a.JSONL", false},
        {"/data/codex/sessions/session-a.jsonl", false},
        {"/data/codex/sessions-old/rollout-a.jsonl", false},
        {"/data/codex/rollout-a.jsonl", false},
        {"/data/codex/sessions/../rollout-a.jsonl", false},
        {"/data/codex/sessions/x/../../../etc/rollout-a.jsonl", false},
        {"data/codex/sessions/rollout-a.jsonl", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_session_file(c.path, home), c.session) << c.path;
    // The view has 40 bytes: a valid path of 36, a NUL, ".x" and the literal's own terminator.
    // Code that handled it as a C string would stop at the NUL and accept the first 36 bytes.
    EXPECT_FALSE(is_session_file(std::string_view("/data/codex/sessions/rollout-a.jsonl\0.x", 40), home));
    EXPECT_TRUE(is_session_file("/data/codex/sessions/rollout-a.jsonl", "/data/codex/"));
    const auto dirs = session_dirs(home);
    // Callers index this result, so the order is fixed too: the sessions folder first, the
    // archived one second.
    EXPECT_EQ(dirs[0], "/data/codex/sessions");
    EXPECT_EQ(dirs[1], "/data/codex/archived_sessions");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The scan takes what it stored into the search index and the kept list state as its last step,
// so that the list's first calls after it find nothing to do.
TEST(ScanSessions, TheListStateIsUpToDateAfterTheScan) {
    ScanBed bed;
    bed.track(kAlpha);
    auto file = bed.session();
    // The times repeat after 50 prompts, so 24 prompts share each one. They differ in their text
    // alone, and all 1200 must still be kept apart.
    for (int i = 0; i < 1200; ++i) file.user_event("prompt number " + std::to_string(i), prompt_time(i % 50));
    ASSERT_EQ(counts(bed.scan_ok()), "files 1 added 1200 skipped 0");
    auto& archive = bed.archive();
    EXPECT_EQ(archive.rows("SELECT count(*) FROM prompt_keys"), "1200");
    // An empty visible_changes means no change is waiting to be taken into the kept list state,
    // and as_of_ms below ties that state to the scan's own clock.
    EXPECT_EQ(archive.rows("SELECT count(*) FROM visible_changes"), "0");
    EXPECT_EQ(archive.rows("SELECT as_of_ms FROM visible_status_state"), std::to_string(test::kNowMs));
    EXPECT_EQ(archive.rows("SELECT count(*) FROM visible_status"), "1200");
    // "pro" is only a part of the word "prompt", so the 1200 hits show that the search index
    // matches pieces of words; an index of whole words would find none.
    EXPECT_EQ(archive.rows("SELECT count(*) FROM prompt_search WHERE prompt_search MATCH '\"pro\"'"), "1200");

    file.user_event("one more", prompt_time(55));
    ASSERT_EQ(counts(bed.scan_ok()), "files 1 added 1 skipped 0");
    // The later scan adds one row to the kept state, bringing it from 1200 to 1201, and again
    // leaves no pending change behind.
    EXPECT_EQ(archive.rows("SELECT count(*) FROM prompt_keys"), "1201");
    EXPECT_EQ(archive.rows("SELECT count(*) FROM visible_status"), "1201");
    EXPECT_EQ(archive.rows("SELECT count(*) FROM visible_changes"), "0");
}

}  // namespace
}  // namespace qm
