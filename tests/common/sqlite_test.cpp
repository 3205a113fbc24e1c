#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/held_write_lock.h"
#include "support/temp_dir.h"

namespace qm::sql {
namespace {

constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

Database open_db(const std::filesystem::path& path) {
    auto db = Database::open(path.string(), kFlags);
    if (!db) ADD_FAILURE() << db.error().message();
    return std::move(db).value();
}

std::int64_t count_rows(Database& db, const char* table) {
    auto q = db.prepare(std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(q.ok());
    EXPECT_TRUE(q->step().value());
    return q->column_int64(0);
}

TEST(Sqlite, ExecRunsStatementsInOrderAndStopsAtTheFirstFailure) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    Status s = db.exec(
        "CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);  -- comment\n"
        "INSERT INTO t VALUES(1,'a');"
        "INSERT INTO nope VALUES(1);"
        "INSERT INTO t VALUES(2,'b');");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "no such table: nope");
    EXPECT_EQ(s.error().code(), SQLITE_ERROR);
    EXPECT_EQ(count_rows(db, "t"), 1);
    EXPECT_TRUE(db.exec("; ; /* c */ INSERT INTO t VALUES(3,'c');;").ok());
    EXPECT_EQ(count_rows(db, "t"), 2);
    EXPECT_TRUE(db.exec("  -- only a comment\n").ok());
    EXPECT_TRUE(db.exec("").ok());
}

TEST(Sqlite, ErrorsCarrySqliteTextAndExtendedCode) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    ASSERT_TRUE(db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY); INSERT INTO t VALUES(1);").ok());

    auto insert = db.prepare("INSERT INTO t VALUES(?1)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->bind(1, 1).ok());
    auto stepped = insert->step();
    ASSERT_FALSE(stepped.ok());
    EXPECT_EQ(stepped.error().message(), "UNIQUE constraint failed: t.k");
    EXPECT_EQ(stepped.error().code(), SQLITE_CONSTRAINT_PRIMARYKEY);

    Status range = insert->bind(2, 5);
    ASSERT_FALSE(range.ok());
    EXPECT_EQ(range.error().message(), "column index out of range");
    EXPECT_EQ(range.error().code(), SQLITE_RANGE);

    auto bad = db.prepare("SELEC 1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "near \"SELEC\": syntax error");
}

TEST(Sqlite, OpenFailuresCarrySqliteText) {
    test::TempDir dir;
    for (const std::string& path : {(dir / "missing" / "a.db").string(), (dir / "a").string() + std::string(1, '\0') + "b"}) {
        auto db = Database::open(path, kFlags);
        ASSERT_FALSE(db.ok());
        EXPECT_EQ(db.error().message(), "unable to open database file");
        EXPECT_EQ(db.error().code() & 0xff, SQLITE_CANTOPEN);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(Sqlite, PrepareTakesExactlyOneStatement) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    EXPECT_TRUE(db.prepare("SELECT 1;  -- trailing comment\n; /* and another */").ok());
    EXPECT_TRUE(db.prepare("SELECT 1").ok());  // not NUL-terminated within a larger text either
    std::string text = "SELECT 1xyz";
    EXPECT_TRUE(db.prepare(std::string_view(text).substr(0, 8)).ok());

    auto two = db.prepare("CREATE TABLE t(k); DROP TABLE t;");
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().code(), SQLITE_MISUSE);
    auto none = db.prepare("  -- nothing\n");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code(), SQLITE_MISUSE);
    auto t = db.prepare("SELECT count(*) FROM sqlite_master");
    ASSERT_TRUE(t.ok() && t->step().value());
    EXPECT_EQ(t->column_int64(0), 0);  // the refused text ran nothing
}

TEST(Sqlite, BindsAndReadsEveryType) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    auto q = db.prepare("SELECT ?1 AS i, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10");
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->bind_parameter_count(), 10);
    const std::string text("a\0é", 4);
    const std::vector<std::uint8_t> blob{0, 1, 255};
    ASSERT_TRUE(q->bind(1, std::numeric_limits<std::int64_t>::min()).ok());
    ASSERT_TRUE(q->bind(2, -2.5).ok());
    ASSERT_TRUE(q->bind(3, text).ok());
    ASSERT_TRUE(q->bind(4, blob).ok());
    ASSERT_TRUE(q->bind(5, std::vector<std::uint8_t>{}).ok());
    ASSERT_TRUE(q->bind(6, std::nullopt).ok());
    ASSERT_TRUE(q->bind(7, std::optional<std::string>("x")).ok());
    ASSERT_TRUE(q->bind(8, std::optional<std::int64_t>()).ok());
    ASSERT_TRUE(q->bind(9, std::string_view()).ok());
    ASSERT_TRUE(q->bind(10, "lit").ok());

    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->column_count(), 10);
    EXPECT_EQ(q->column_name(0), "i");
    EXPECT_EQ(q->column_int64(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(q->column_double(1), -2.5);
    EXPECT_EQ(q->column_text(2), text);
    EXPECT_EQ(q->column_blob(3), blob);
    EXPECT_EQ(q->column_type(4), SQLITE_BLOB);
    EXPECT_TRUE(q->column_blob(4).empty());
    EXPECT_TRUE(q->column_is_null(5));
    EXPECT_EQ(q->column_text(6), "x");
    EXPECT_TRUE(q->column_is_null(7));
    EXPECT_EQ(q->column_type(8), SQLITE_TEXT);  // an empty text, not NULL
    EXPECT_EQ(q->column_text(8), "");
    EXPECT_EQ(q->column_text(9), "lit");
    EXPECT_FALSE(q->step().value());
}

TEST(Sqlite, RunFinishesAndLeavesTheStatementReadyAgain) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    ASSERT_TRUE(db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)").ok());
    auto insert = db.prepare("INSERT INTO t(v) VALUES(?1)");
    ASSERT_TRUE(insert.ok());
    for (const char* v : {"a", "b"}) {
        ASSERT_TRUE(insert->bind(1, v).ok());
        ASSERT_TRUE(insert->run().ok());
        EXPECT_EQ(db.changes(), 1);
    }
    EXPECT_EQ(db.last_insert_rowid(), 2);
    EXPECT_EQ(count_rows(db, "t"), 2);
}

TEST(Sqlite, CachedStatementsAreReusedResetAndCleared) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    sqlite3_stmt* first = nullptr;
    {
        auto q = db.cached("SELECT ?1");
        ASSERT_TRUE(q.ok());
        first = q->raw();
        ASSERT_TRUE(q->bind(1, 5).ok());
        ASSERT_TRUE(q->step().value());  // left mid-result on purpose
    }
    {
        auto again = db.cached("SELECT ?1");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->raw(), first);
        ASSERT_TRUE(again->step().value());
        EXPECT_TRUE(again->column_is_null(0));

        // While one is in use, the same text gets its own statement.
        auto second = db.cached("SELECT ?1");
        ASSERT_TRUE(second.ok());
        EXPECT_NE(second->raw(), first);
        auto other = db.cached("SELECT ?1 + 1");
        ASSERT_TRUE(other.ok());
        EXPECT_NE(other->raw(), first);
    }
    auto bad = db.cached("SELECT * FROM nope");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "no such table: nope");

    // A statement may outlive its connection; it is finalised when it ends.
    auto held = db.cached("SELECT 1");
    ASSERT_TRUE(held.ok());
    { Database gone = std::move(db); }
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    ASSERT_TRUE(db.exec("CREATE TABLE t(v)").ok());
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
    }
    EXPECT_EQ(count_rows(db, "t"), 0);
    EXPECT_NE(sqlite3_get_autocommit(db.raw()), 0);
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
        ASSERT_TRUE(tx->commit().ok());
    }
    EXPECT_EQ(count_rows(db, "t"), 1);
    {
        // Already ended by the failing statement's own ROLLBACK: the destructor must not fail or rethrow.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db.exec("ROLLBACK").ok());
    }
    EXPECT_NE(sqlite3_get_autocommit(db.raw()), 0);
}

TEST(Sqlite, ATransactionHoldsTheWriteLockFromItsStart) {
    test::TempDir dir;
    Database a = open_db(dir / "a.db");
    Database b = open_db(dir / "a.db");
    ASSERT_TRUE(a.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v)").ok());
    ASSERT_TRUE(b.set_busy_timeout(0).ok());
    auto held = Transaction::begin(a);
    ASSERT_TRUE(held.ok());

    auto blocked = Transaction::begin(b);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().code(), SQLITE_BUSY);
    EXPECT_EQ(blocked.error().message(), "database is locked");
    EXPECT_EQ(count_rows(b, "t"), 0);  // readers go on beside the writer
}

// A transaction that reads and then writes, while another connection writes: it waits for the
// other writer (within the busy timeout) and then succeeds, where a deferred one failed at once.
TEST(Sqlite, AReadThenWriteTransactionWaitsForAnotherWriter) {
    test::TempDir dir;
    Database db = open_db(dir / "a.db");
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v); INSERT INTO t VALUES(1)").ok());
    ASSERT_TRUE(db.set_busy_timeout(5000).ok());

    test::HeldWriteLock other(dir / "a.db");
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok()) << tx.error().chain();
    EXPECT_EQ(count_rows(db, "t"), 1);
    Status written = db.exec("INSERT INTO t VALUES(2)");
    ASSERT_TRUE(written.ok()) << written.error().chain();
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_TRUE(other.released());
    EXPECT_EQ(count_rows(db, "t"), 2);
}

// octet_length counts bytes in the database's own encoding.
TEST(Sqlite, OctetLengthInEveryEncoding) {
    struct Encoding {
        const char* pragma;
        std::int64_t per_ascii;
    };
    for (const Encoding& enc : {Encoding{"UTF-8", 1}, Encoding{"UTF-16le", 2}, Encoding{"UTF-16be", 2}}) {
        SCOPED_TRACE(enc.pragma);
        test::TempDir dir;
        Database db = open_db(dir / "a.db");
        ASSERT_TRUE(db.exec(std::string("PRAGMA encoding='") + enc.pragma + "'; CREATE TABLE t(v); INSERT INTO t VALUES('ab€');").ok());
        auto q = db.prepare(
            "SELECT octet_length('héllo'), octet_length(''), octet_length(X'00ff10'), octet_length(12345),"
            " octet_length(-1.5), octet_length(NULL), (SELECT octet_length(v) FROM t), octet_length(?1)");
        ASSERT_TRUE(q.ok()) << q.error().message();
        ASSERT_TRUE(q->bind(1, "日本").ok());
        ASSERT_TRUE(q->step().value());
        const bool utf8 = enc.per_ascii == 1;
        EXPECT_EQ(q->column_int64(0), utf8 ? 6 : 10);
        EXPECT_EQ(q->column_int64(1), 0);
        EXPECT_EQ(q->column_int64(2), 3);
        EXPECT_EQ(q->column_int64(3), 5 * enc.per_ascii);
        EXPECT_EQ(q->column_int64(4), 4 * enc.per_ascii);
        EXPECT_TRUE(q->column_is_null(5));
        EXPECT_EQ(q->column_int64(6), utf8 ? 5 : 6);
        EXPECT_EQ(q->column_int64(7), utf8 ? 6 : 4);
    }
}

}  // namespace
}  // namespace qm::sql
