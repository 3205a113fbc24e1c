/*
 * Tests the one-time step that gives an existing archive its collection windows. For an archive
 * bound to a server, each rule gets a start time from its lookback hours, moved back to the oldest
 * prompt that this server has not yet dealt with; an unbound archive gets only a marker. The
 * marker in meta stops later runs, and a failure must leave neither windows nor targets nor marker
 * behind.
 */
#include "store/collection_windows_migration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixture.h"
#include "store/collection_target.h"
#include "store/normalize_path.h"
#include "store/target_binding.h"

namespace qm {
namespace {

using test::at_ms;
using test::kHourMs;
using test::kNowMs;

class WindowsMigration : public ::testing::Test {
protected:
    WindowsMigration() {
        std::filesystem::create_directories(a.dir() / "proj");
        // Rules and prompts are matched by path text, so the tests use the normalized form for
        // both.
        key = normalize_path((a.dir() / "proj").string());
        a.settings().collector_token = "key";
        a.settings().projects = {{key, "Proj", true, 48}};
        a.settings().conversations = {{"chat", "", true, 24}};
    }
    // Makes the archive look bound to the current settings. The collector key must be set before
    // this call, as an archive without one counts as unbound.
    void bind() {
        ASSERT_TRUE(meta_set(a.store(), "server_binding", *target_binding(a.settings())).ok());
        ASSERT_TRUE(meta_set(a.store(), "server_identity", "id-1").ok());
    }
    Status migrate() { return migrate_collection_windows(a.store(), a.settings(), now); }
    std::string windows() { return a.rows("SELECT kind,rule_key,hours,cutoff_ms FROM collection_windows ORDER BY 1,2"); }

    test::Archive a;
    std::string key;
    const Instant now = at_ms(kNowMs);
};

TEST_F(WindowsMigration, UnboundArchiveOnlyGetsTheMarker) {
    for (bool bound_without_key : {false, true}) {
        test::Archive fresh;
        fresh.settings() = a.settings();
        if (bound_without_key) {  // a stored binding does not count without a collector key
            fresh.settings().collector_token.clear();
            ASSERT_TRUE(meta_set(fresh.store(), "server_binding", *target_binding(fresh.settings())).ok());
            ASSERT_TRUE(meta_set(fresh.store(), "server_identity", "id-1").ok());
        }
        ASSERT_TRUE(migrate_collection_windows(fresh.store(), fresh.settings(), now).ok());
        EXPECT_EQ(fresh.rows("SELECT value FROM meta WHERE key='collection_windows_v1'"), "1");
        EXPECT_EQ(fresh.rows("SELECT count(*) FROM collection_windows"), "0");
        EXPECT_EQ(fresh.rows("SELECT count(*) FROM collection_targets"), "0");
    }
}

TEST_F(WindowsMigration, BoundArchivePullsWindowsBackToUnsentPrompts) {
    bind();
    // The project window would start 48 hours back. Its oldest unsent prompt is 5 days old and
    // pulls the start there; the ones at 7, 8 and 9 days are excluded, withdrawn or received and
    // do not count.
    const std::int64_t day = 24 * kHourMs;
    a.add_prompt("old-pending", "f1", key, "s", kNowMs - 5 * day);
    a.add_prompt("older-received", "f2", key, "s", kNowMs - 9 * day);
    a.add_prompt("older-withdrawn", "f3", key, "s", kNowMs - 8 * day);
    a.add_prompt("older-excluded", "f4", key, "s", kNowMs - 7 * day);
    a.add_prompt("future", "f5", key, "s", kNowMs + day);
    a.add_prompt("chat-pending", "f6", "/other", "chat", kNowMs - 3 * day);
    a.add_prompt("received-elsewhere", "f7", "/other", "chat", kNowMs - 4 * day);
    // The receipt for f7 belongs to id-2, another server identity. For id-1 that prompt is still
    // unsent, so the conversation window goes back 4 days, not 3.
    a.exec("INSERT INTO server_receipts VALUES('id-1','f2','r','t'),('id-2','f7','r','t');"
           "INSERT INTO server_withdrawals VALUES('id-1','older-withdrawn','x',1);"
           "UPDATE fingerprints SET excluded=1 WHERE fingerprint='f4'");

    ASSERT_TRUE(migrate().ok());
    EXPECT_EQ(windows(), "conversation|chat|24|" + std::to_string(kNowMs - 4 * day) + ";project|" + key + "|48|" +
                             std::to_string(kNowMs - 5 * day));
    EXPECT_EQ(a.rows("SELECT * FROM collection_targets"), *target_binding(a.settings()) + "|id-1");
    EXPECT_EQ(a.rows("SELECT value FROM meta WHERE key='collection_windows_v1'"), "1");

    // Once only: a later run changes nothing even with an older pending prompt.
    a.add_prompt("much-older", "f8", key, "s", kNowMs - 30 * day);
    ASSERT_TRUE(migrate().ok());
    EXPECT_EQ(a.rows("SELECT cutoff_ms FROM collection_windows WHERE kind='project'"), std::to_string(kNowMs - 5 * day));
}

TEST_F(WindowsMigration, WindowStartsNeverMoveForward) {
    bind();
    // No lookback limit gives a start far in the past. The pending prompt is only an hour old and
    // must not replace it with a later time.
    a.settings().projects[0].lookback_hours = std::nullopt;
    a.add_prompt("recent", "f1", key, "s", kNowMs - kHourMs);
    ASSERT_TRUE(migrate().ok());
    EXPECT_EQ(a.rows("SELECT cutoff_ms FROM collection_windows WHERE kind='project'"), "-8334601315200000");
}

TEST_F(WindowsMigration, AllOrNothing) {
    bind();
    // At 100 hours the prompt lies outside the 48-hour window, so the start has to be updated. The
    // trigger below makes that update fail after the windows were inserted.
    a.add_prompt("old-pending", "f1", key, "s", kNowMs - 100 * kHourMs);
    a.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.collection_windows BEGIN SELECT RAISE(ABORT,'no'); END");
    EXPECT_FALSE(migrate().ok());
    EXPECT_EQ(a.rows("SELECT (SELECT count(*) FROM collection_windows), (SELECT count(*) FROM collection_targets), "
                     "(SELECT count(*) FROM meta WHERE key='collection_windows_v1')"),
              "0|0|0");

    // An invalid address fails before anything is written.
    a.exec("DROP TRIGGER refuse");
    a.settings().server_url = "ftp://collector.test/";
    EXPECT_FALSE(migrate().ok());
    EXPECT_EQ(a.rows("SELECT count(*) FROM meta WHERE key='collection_windows_v1'"), "0");
}

}  // namespace
}  // namespace qm
