// The scan over a Codex folder reached through symbolic links, as dotfile managers, moved home
// folders and session logs moved to another disk leave it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "scan_bed.h"

namespace qm {
namespace {

using test::counts;
using test::kAlpha;
using test::prompt_time;
using test::ScanBed;
using test::ThreadRow;

// The path comes apart from the file so that one session can be indexed under several spellings.
// The row's id is the session's uuid whatever the path, so rows made from one file share an id and
// differ in path and title.
ThreadRow row_at(const test::SessionFile& file, const std::filesystem::path& path, std::string title,
                 std::string source = "cli") {
    ThreadRow row;
    row.id = file.uuid();
    row.rollout_path = path.string();
    row.title = std::move(title);
    row.source = std::move(source);
    return row;
}

// The index and the settings each spell the same folder differently, once each way round, with a
// fresh bed each time. A scan that compared the spellings as plain text would not see the two as
// one folder.
TEST(SessionLinks, TheIndexAndTheCodexFolderMeetThroughALinkEitherWayRound) {
    for (const bool settings_name_link : {true, false}) {
        SCOPED_TRACE(settings_name_link ? "the settings name the link" : "the index names the link");
        ScanBed bed;
        bed.track(kAlpha);
        const std::filesystem::path real = bed.home().root();
        const std::filesystem::path link = real.parent_path() / "codex-link";
        std::filesystem::create_directory_symlink(real, link);
        if (settings_name_link) bed.settings().codex_home = link.string();
        const std::filesystem::path& index_home = settings_name_link ? real : link;
        const std::filesystem::path& walk_home = settings_name_link ? link : real;
        // The path is rebased as text, without resolving the link: real/sessions/x becomes
        // codex-link/sessions/x when home is the link.
        auto under = [&](const std::filesystem::path& home, const test::SessionFile& f) {
            return home / f.path().lexically_relative(real);
        };

        auto typed = bed.session();
        typed.user_event("typed by hand", prompt_time(1));
        auto helper = bed.session();
        helper.user_event("written by a helper", prompt_time(2));
        // A copy of the typed session inside the Codex folder but not among its sessions. Its row
        // shares the typed session's id, so reading it would raise the file count, and taking its
        // title would show below.
        const std::filesystem::path outside = index_home / "elsewhere" / typed.path().filename();
        test::write_file(outside, test::read_file(typed.path()));
        bed.home()
            .index(1)
            .add(row_at(typed, under(index_home, typed), "Indexed title"))
            .add(row_at(helper, under(index_home, helper), "helper", "exec"))
            .add(row_at(typed, outside, "really outside"));

        const ScanSummary s = bed.scan_ok();
        // Both sessions count as files, but only one prompt is added: the helper's row has the
        // source "exec", so its prompt is left out without counting as skipped.
        EXPECT_EQ(counts(s), "files 2 added 1 skipped 0");
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
        EXPECT_EQ(bed.prompts("content,session_title"), "typed by hand|Indexed title");
        // One cursor a file, under the path the walk reaches it by, so that both passes share it.
        EXPECT_EQ(bed.archive().rows("SELECT path FROM cursors ORDER BY path"),
                  under(walk_home, typed).string() + ";" + under(walk_home, helper).string());

        // The second scan must go on from the first one's cursors: one new prompt, and still two
        // cursors, not another under the other spelling.
        typed.user_event("typed later", prompt_time(3));
        const ScanSummary again = bed.scan_ok();
        EXPECT_EQ(again.added, 1u);
        EXPECT_EQ(again.skipped, 0u);
        EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "2");
    }
}

// The indexed session and the unindexed one both lie behind the year's link, while the third stays
// in a real folder, so the index and the walk each have to cope with the link.
TEST(SessionLinks, AFolderMovedBehindALinkIsReadOnce) {
    ScanBed bed;
    bed.track(kAlpha);
    const std::filesystem::path sessions = bed.home().sessions_dir();
    auto moved = bed.session();
    moved.user_event("in a moved year", prompt_time(1));
    auto unindexed = bed.session();
    unindexed.user_event("found by the walk", prompt_time(2));
    auto kept = bed.home().session("2024-12-31T10:00:00");
    kept.header(test::meta_in(kAlpha)).user_event("in a real day folder", prompt_time(3));

    // The year moved to another disk, a link left in its place.
    const std::filesystem::path disk = bed.archive().dir() / "other-disk";
    // The target's parent has to exist before the rename, which does not create it.
    std::filesystem::create_directories(disk);
    std::filesystem::rename(sessions / "2025", disk / "2025");
    std::filesystem::create_directory_symlink(disk / "2025", sessions / "2025");
    const std::filesystem::path day = sessions / "2025" / "03" / "01";
    // The name looks like a session's, but a plain blocking open of a FIFO for reading waits for a
    // writer, so a scan that opened it that way would hang.
    ASSERT_EQ(::mkfifo((day / "rollout-fifo.jsonl").c_str(), 0600), 0);
    // Links the walk must not take: back into the session folders, to the folder holding them, a
    // loop on the other disk, nowhere.
    std::filesystem::create_directory_symlink(sessions / "2024" / "12" / "31", sessions / "latest");
    // This folder holds the session folders themselves, so following it would lead to
    // sessions/home/sessions/home and on.
    std::filesystem::create_directory_symlink(bed.home().root(), sessions / "home");
    std::filesystem::create_directory_symlink(disk / "2025", disk / "2025" / "03" / "01" / "again");
    std::filesystem::create_directory_symlink(disk / "gone", sessions / "gone");

    // Codex names the file through the link; a path that climbs out and back is still refused.
    bed.home()
        .index(1)
        .add(row_at(moved, moved.path(), "Moved"))
        .add(row_at(moved, sessions / ".." / ".." / "other-disk" / "2025" / "03" / "01" / moved.path().filename(),
                    "climbing"))
        .add(row_at(moved, day / "rollout-fifo.jsonl", "a fifo"));

    const ScanSummary s = bed.scan_ok();
    // The three sessions count once each. The FIFO is not counted and gives a single warning,
    // though it is both indexed and in a day folder.
    EXPECT_EQ(counts(s), "files 3 added 3 skipped 0");
    EXPECT_EQ(s.warnings, std::vector<std::string>{"无法读取会话文件：rollout-fifo.jsonl"});
    // The title is "Moved", not "climbing", and the two sessions with no index row show their uuid
    // instead.
    EXPECT_EQ(bed.prompts("content,session_title"), "in a moved year|Moved;found by the walk|" + unindexed.uuid() +
                                                        ";in a real day folder|" + kept.uuid());
    // The cursors keep the path through the link, not the one on the other disk. The 2024 file
    // sorts first.
    EXPECT_EQ(bed.archive().rows("SELECT path FROM cursors ORDER BY path"),
              kept.path().string() + ";" + moved.path().string() + ";" + unindexed.path().string());

    moved.user_event("written later", prompt_time(4));
    unindexed.user_event("also later", prompt_time(5));
    const ScanSummary again = bed.scan_ok();
    EXPECT_EQ(again.added, 2u);
    EXPECT_EQ(again.skipped, 0u);
    EXPECT_EQ(bed.archive().rows("SELECT count(*) FROM cursors"), "3");
}

}  // namespace
}  // namespace qm
