// A scanning process killed at random moments, while the Codex folder keeps growing, loses and
// doubles nothing: once a scan finishes, the archive holds what one clean scan of the same folder
// holds, and SQLite finds it intact after every kill.

#include <gtest/gtest.h>

#include <iostream>

#include "crash_fixture.h"
#include "kill_loop.h"

namespace qm::test {
namespace {

constexpr std::string_view kPromptRows =
    "SELECT id,fingerprint,project,session_id,session_title,timestamp,ts_ms,content,preview,chars,source "
    "FROM prompts ORDER BY id";
constexpr std::string_view kFingerprintRows =
    "SELECT fingerprint,excluded,upload_state,updated_at FROM fingerprints ORDER BY fingerprint";
constexpr std::string_view kCursorRows = "SELECT path,offset,header_hash,context FROM cursors ORDER BY path";

TEST(ScanCrash, KilledScansEndAsOneCleanScan) {
    TempDir dir;
    GrowingCodex codex(dir);
    const Settings settings = codex.settings();
    const auto killed = dir / "killed.sqlite";
    const auto clean = dir / "clean.sqlite";
    GrowingCodex::prepare_archive(killed, settings);

    // Sessions with lines of up to two megabytes: some stay in memory, most go through a
    // temporary file.
    for (int i = 0; i < 8; ++i) {
        SessionFile& file = codex.new_session();
        codex.add_prompts(file, 3);
        file.reasoning(200'000 + 250'000 * i, rfc3339_millis(at_ms(kNowMs)));
        file.padded_line(65'537);
        codex.add_prompts(file, 2);
    }

    // The first kills fall within the time a whole first scan takes here, on an archive of its own.
    KillLoop kills(dir / "worker.log");
    const auto scratch = dir / "scratch.sqlite";
    GrowingCodex::prepare_archive(scratch, settings);
    kills.run_to_end({"scan", scratch.string(), now_argument()});

    const int wanted = wanted_kills(30);
    for (int attempt = 0; kills.kills() < wanted && attempt < 4 * wanted; ++attempt) {
        if (attempt > 0) codex.grow(kills.random(), 2'000'000);
        if (kills.run_killed({"scan", killed.string(), now_argument()})) {
            ASSERT_EQ(integrity(killed), "ok") << "after kill " << kills.kills() << "; " << kills.figures();
        }
    }
    kills.run_to_end({"scan", killed.string(), now_argument()});
    std::cout << "[ scan crash ] " << kills.figures() << ", " << codex.complete_prompts() << " prompts\n";
    RecordProperty("kills", kills.kills());

    GrowingCodex::prepare_archive(clean, settings);
    kills.run_to_end({"scan", clean.string(), now_argument()});

    EXPECT_EQ(integrity(killed), "ok");
    EXPECT_EQ(archive_rows(killed, "SELECT count(*) FROM prompts"), std::to_string(codex.complete_prompts()));
    EXPECT_TRUE(same_rows(archive_rows(killed, kPromptRows), archive_rows(clean, kPromptRows))) << kills.figures();
    EXPECT_TRUE(same_rows(archive_rows(killed, kFingerprintRows), archive_rows(clean, kFingerprintRows)));
    EXPECT_TRUE(same_rows(archive_rows(killed, kCursorRows), archive_rows(clean, kCursorRows)));
}

}  // namespace
}  // namespace qm::test
