#include "scanner/scan_connection.h"

#include <gtest/gtest.h>

#include "support/archive_fixture.h"

namespace qm {
namespace {

// Values are joined in list order, so the expected texts below depend on it.
std::string settings(test::Archive& archive) {
    std::string out;
    for (const char* name : {"synchronous", "temp_store", "cache_size", "wal_autocheckpoint"}) {
        out += (out.empty() ? "" : ",") + archive.rows(std::string("PRAGMA ") + name);
    }
    return out;
}

// The scan writes under its own settings, and the connection is as it was afterwards: its settings,
// its temporary tables with their rows, its temporary triggers, and nothing of them in the archive.
TEST(ScanConnection, ScansUnderItsOwnSettingsAndLeavesTheConnectionAsItWas) {
    test::Archive archive;
    // SQLite drops temporary tables and triggers when temp_store changes, so these exist
    // beforehand to show they are carried over.
    archive.exec("INSERT INTO allowed_projects VALUES('/p','P',5); INSERT INTO active_target VALUES('idA');"
                 "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.meta WHEN NEW.key='no' BEGIN "
                 "SELECT RAISE(ABORT,'refused'); END");
    const std::string usual = settings(archive);
    const std::string archive_schema = archive.rows("SELECT group_concat(name) FROM main.sqlite_master");
    const std::string temp_schema = archive.rows("SELECT group_concat(type||':'||name) FROM temp.sqlite_master");
    ASSERT_EQ(usual, "2,1,-4096,256");
    {
        auto scan = ScanConnection::begin(archive.store());
        ASSERT_TRUE(scan.ok()) << scan.error().message();
        // From FULL to NORMAL, file to memory, 4 MiB to 32 MiB of cache (negative sizes are KiB),
        // and 256 to 4096 pages between checkpoints.
        EXPECT_EQ(settings(archive), "1,2,-32768,4096");
        EXPECT_EQ(archive.rows("SELECT * FROM allowed_projects"), "/p|P|5");
        // Written mid-scan, so end() has to keep this row as well as the earlier ones.
        archive.exec("INSERT INTO allowed_conversations VALUES('s','T',7)");
        EXPECT_FALSE(archive.db().exec("INSERT INTO meta VALUES('no','x')").ok());
        ASSERT_TRUE(scan->end().ok());
    }
    EXPECT_EQ(settings(archive), usual);
    EXPECT_EQ(archive.rows("SELECT * FROM allowed_projects"), "/p|P|5");
    EXPECT_EQ(archive.rows("SELECT * FROM allowed_conversations"), "s|T|7");
    EXPECT_EQ(archive.rows("SELECT * FROM active_target"), "idA");
    // The insert would succeed if the trigger had been lost on the way back.
    EXPECT_FALSE(archive.db().exec("INSERT INTO meta VALUES('no','x')").ok());
    EXPECT_EQ(archive.rows("SELECT group_concat(name) FROM main.sqlite_master"), archive_schema);
    // Listing type with name reveals a lost or left-over table, index or trigger.
    EXPECT_EQ(archive.rows("SELECT group_concat(type||':'||name) FROM temp.sqlite_master"), temp_schema);
}

}  // namespace
}  // namespace qm
