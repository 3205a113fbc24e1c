#include "scanner/scan_batch.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_fixture.h"

namespace qm {
namespace {

Status put(test::Archive& archive, const std::string& key) {
    return archive.db().exec("INSERT INTO meta VALUES('" + key + "','batch')");
}

// What another connection sees of the keys written.
std::string seen(test::Archive& archive) {
    auto other = open_store(archive.dir() / "quillmarsh.sqlite");
    EXPECT_TRUE(other.ok());
    return test::table_rows(other->db(), "SELECT key FROM meta WHERE value='batch' ORDER BY key");
}

// Each piece of work is kept or dropped whole. A failing piece takes the pieces before it since the
// last commit with it, and says so; nothing is visible to other connections before the commit.
TEST(ScanBatch, AFailingPieceTakesTheOpenTransactionWithIt) {
    test::Archive archive;
    ScanBatch batch(archive.db(), std::chrono::hours(1));
    const auto failing = [&]() -> Status {
        QM_TRY(put(archive, "b"));
        return put(archive, "a");  // already there: the whole piece goes, "b" with it
    };
    ASSERT_TRUE(batch.atomically([&] { return put(archive, "a"); }).ok());
    ASSERT_TRUE(batch.commit().ok());
    // Alone in its transaction, it drops nothing else.
    EXPECT_FALSE(batch.atomically(failing).ok());
    EXPECT_FALSE(batch.dropped_earlier_pieces());
    EXPECT_EQ(sqlite3_get_autocommit(archive.db().raw()), 1);

    ASSERT_TRUE(batch.atomically([&] { return put(archive, "c"); }).ok());
    EXPECT_EQ(seen(archive), "a");
    EXPECT_FALSE(batch.atomically(failing).ok());
    EXPECT_TRUE(batch.dropped_earlier_pieces());
    ASSERT_TRUE(batch.atomically([&] { return put(archive, "d"); }).ok());
    ASSERT_TRUE(batch.ready().ok());
    EXPECT_EQ(seen(archive), "a");
    ASSERT_TRUE(batch.commit().ok());
    EXPECT_EQ(seen(archive), "a;d");
}

// Once the transaction has been open for the interval, the next piece starts a new one.
TEST(ScanBatch, ADueTransactionIsCommittedBeforeTheNextPiece) {
    test::Archive archive;
    ScanBatch batch(archive.db(), std::chrono::milliseconds(0));
    ASSERT_TRUE(batch.atomically([&] { return put(archive, "a"); }).ok());
    EXPECT_EQ(seen(archive), "");
    ASSERT_TRUE(batch.ready().ok());
    EXPECT_EQ(seen(archive), "a");
    ASSERT_TRUE(batch.atomically([&] { return put(archive, "b"); }).ok());
    {
        ScanBatch dropped(archive.db(), std::chrono::hours(1));
        ASSERT_TRUE(batch.commit().ok());
        ASSERT_TRUE(dropped.atomically([&] { return put(archive, "c"); }).ok());
    }
    EXPECT_EQ(seen(archive), "a;b");
}

}  // namespace
}  // namespace qm
