/*
 * Opens real SQLite files in temporary folders through open_store and checks with plain SQL what
 * the open did to them: the schema and settings of a new archive, the upgrades of an old one, and
 * the errors of an open that fails. Query results are flattened into one string by rows(), so a
 * whole table is compared in a single line. Tests that need several opens share nothing but the
 * path; an inner block ends one Store's life before the next open looks at the same file. The
 * upgrade tests first bring the file into an older state by hand, then open it twice: once to see
 * the upgrade happen, once to see that it does not happen again.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/fs_error.h"
#include "support/archive_fixture.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// Returns a Store, so it cannot use ASSERT_, which works only in functions returning void;
// ADD_FAILURE records the whole error chain instead.
Store open_ok(const std::filesystem::path& path) {
    auto store = open_store(path);
    if (!store) ADD_FAILURE() << store.error().chain();
    return std::move(store).value();
}

// A failed ASSERT_ in here returns from this helper alone. The calling test is marked as failed
// but carries on with its next line.
void exec_ok(sql::Database& db, std::string_view text) {
    Status s = db.exec(text);
    ASSERT_TRUE(s.ok()) << s.error().message();
}

std::string rows(sql::Database& db, std::string_view query) { return test::table_rows(db, query); }

// A table's columns as "name type [NN] [=default] [PKn]", joined by ", ".
std::string shape(sql::Database& db, const std::string& schema, const std::string& table) {
    // "notnull" is quoted because it is an SQLite keyword. pk is the column's place in the primary
    // key counted from 1, and 0 outside it, so run_items yields "run_id TEXT NN PK1" and
    // "fingerprint TEXT NN PK2". Each column comes back as a row of its own, which rows()
    // separates with ";".
    return rows(db, "SELECT name || ' ' || type || iif(\"notnull\", ' NN', '') || iif(dflt_value IS NULL, '', ' =' || dflt_value)"
                    " || iif(pk > 0, ' PK' || pk, '') FROM pragma_table_info('" + table + "', '" + schema + "')");
}

// Linux lists a process's open descriptors as entries of this folder. The descriptor the iteration
// itself uses is counted too, but equally in each call, so two counts can be compared while
// neither is exact.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// An archive from before decisions existed: fingerprints without the decision column.
void write_old_archive(const std::filesystem::path& path) {
    auto db = sql::Database::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.ok());
    exec_ok(*db,
            "CREATE TABLE fingerprints(fingerprint TEXT PRIMARY KEY, excluded INTEGER NOT NULL DEFAULT 0,"
            " upload_state TEXT NOT NULL DEFAULT 'pending', updated_at TEXT NOT NULL);"
            "INSERT INTO fingerprints VALUES('fa', 1, 'pending', 't'), ('fb', 0, 'uploaded', 't'), ('fc', 1, 'pending', 't');");
}

// The expected strings list complete sets, so a table, index or column added to the schema fails
// here until it is added to them as well.
TEST(Store, NewArchiveInAMissingFolderHasTheWholeSchema) {
    test::TempDir dir;
    // Two levels of folders are missing, so creating just the last one would not be enough.
    const auto path = dir / "data" / "deeper" / "quillmarsh.sqlite";
    Store store = open_ok(path);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    auto& db = store.db();

    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              "archive_changes;collection_targets;collection_windows;cursor_files;cursors;fingerprints;keyword_sessions;meta;"
              "pass_states;prompt_intake;prompt_keys;prompt_search;"
              "prompt_search_config;prompt_search_data;prompt_search_gaps;prompt_search_idx;prompts;run_items;runs;"
              "server_metadata_receipts;server_origins;server_receipts;server_withdrawal_cursors;server_withdrawals;"
              "visible_changes;visible_status;visible_status_counts;visible_status_scope;visible_status_state");
    // The name filter drops the indexes SQLite makes by itself for primary keys, which are called
    // sqlite_autoindex_ and so on.
    EXPECT_EQ(rows(db, "SELECT name || ':' || tbl_name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              "origins_remote_fingerprint:server_origins;origins_remote_id:server_origins;"
              "prompts_hash:prompts;prompts_project_time:prompts;prompts_session_fingerprint:prompts;"
              "prompts_session_time:prompts;prompts_time:prompts;"
              "visible_status_project:visible_status;visible_status_session:visible_status;"
              "withdrawals_owner_fingerprint:server_withdrawals;withdrawals_owner_seq:server_withdrawals");
    // DISTINCT because a table may carry several triggers: this pins which tables have some, not
    // how many or what they do.
    EXPECT_EQ(rows(db, "SELECT group_concat(tbl_name, ',') FROM (SELECT DISTINCT tbl_name FROM sqlite_master "
                       "WHERE type='trigger' ORDER BY tbl_name)"),
              "fingerprints,prompts,server_origins,server_receipts,server_withdrawals,visible_status");
    // Temporary tables are not listed in sqlite_master; each connection has its own
    // sqlite_temp_master for them.
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_temp_master WHERE type='table' ORDER BY name"),
              "active_target;allowed_conversations;allowed_projects");
    // Order counts in an index: with fingerprint first, the entries of one fingerprint lie
    // together, sorted by ts_ms and then id.
    EXPECT_EQ(rows(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info('prompts_hash') ORDER BY seqno)"),
              "fingerprint,ts_ms,id");

    // Schema, table and expected columns, in declared order. Order matters beyond this test, since
    // the tests insert with VALUES and no column names. A primary key shown without NN is one
    // SQLite does not report as NOT NULL.
    const std::vector<std::tuple<std::string, std::string, std::string>> tables = {
        {"main", "meta", "key TEXT PK1, value TEXT NN"},
        {"main", "fingerprints",
         "fingerprint TEXT PK1, excluded INTEGER NN =0, upload_state TEXT NN ='pending', updated_at TEXT NN, decision TEXT NN =''"},
        {"main", "prompts",
         "id TEXT PK1, fingerprint TEXT NN, project TEXT NN, session_id TEXT NN, session_title TEXT NN, timestamp TEXT NN, "
         "ts_ms INTEGER NN, content TEXT NN, preview TEXT NN, chars INTEGER NN, source TEXT NN"},
        {"main", "cursors", "path TEXT PK1, offset INTEGER NN, header_hash TEXT NN, context TEXT NN, visited TEXT NN"},
        {"main", "archive_changes", "id INTEGER PK1, count INTEGER NN"},
        {"main", "pass_states", "pass TEXT PK1, state TEXT NN, inputs TEXT NN"},
        // Without a rowid: its primary key is not null without being declared so.
        {"main", "cursor_files",
         "path TEXT NN PK1, offset INTEGER NN, header_hash TEXT NN, size INTEGER NN, mtime_ns INTEGER NN, "
         "ctime_ns INTEGER NN, inode INTEGER NN, device INTEGER NN, mode INTEGER NN"},
        {"main", "runs", "id TEXT PK1, started_at TEXT NN, status TEXT NN, count INTEGER NN, message TEXT NN, document_url TEXT NN"},
        {"main", "run_items", "run_id TEXT NN PK1, fingerprint TEXT NN PK2"},
        {"main", "collection_targets", "binding TEXT PK1, identity TEXT NN"},
        {"main", "collection_windows",
         "target TEXT NN PK1, kind TEXT NN PK2, rule_key TEXT NN PK3, hours TEXT NN, cutoff_ms INTEGER NN"},
        {"main", "server_receipts", "identity TEXT NN PK1, fingerprint TEXT NN PK2, id TEXT NN, ack_at TEXT NN"},
        {"main", "keyword_sessions", "session_id TEXT PK1"},
        {"main", "server_origins",
         "identity TEXT NN PK1, fingerprint TEXT NN PK2, remote_id TEXT NN, remote_fingerprint TEXT NN"},
        {"main", "server_metadata_receipts",
         "identity TEXT NN PK1, remote_id TEXT NN PK2, remote_fingerprint TEXT NN PK3, tracking_kind TEXT NN"},
        {"main", "server_withdrawals", "identity TEXT NN PK1, id TEXT NN PK2, fingerprint TEXT NN PK3, seq INTEGER NN =0"},
        {"main", "server_withdrawal_cursors", "identity TEXT PK1, after_seq INTEGER NN"},
        {"temp", "allowed_projects", "path TEXT NN PK1, name TEXT NN, cutoff_ms INTEGER NN"},
        {"temp", "allowed_conversations", "session_id TEXT NN PK1, title TEXT NN, cutoff_ms INTEGER NN"},
        {"temp", "active_target", "identity TEXT NN"},
    };
    for (const auto& [schema, table, expected] : tables) {
        std::string got = shape(db, schema, table);
        // Turns "path TEXT PK1;offset INTEGER NN" into "path TEXT PK1, offset INTEGER NN" to match
        // the list above. The loop ends because the replacement contains no ";" itself.
        for (std::size_t p; (p = got.find(';')) != std::string::npos;) got.replace(p, 1, ", ");
        EXPECT_EQ(got, expected) << table;
    }
    // "table" and "to" are SQL keywords and have to be quoted to be read as column names.
    EXPECT_EQ(rows(db, "SELECT \"table\" || '(' || \"to\" || ') ' || on_delete FROM pragma_foreign_key_list('run_items')"),
              "runs(id) CASCADE");
    EXPECT_EQ(rows(db, "SELECT \"table\" || '(' || \"to\" || ')' FROM pragma_foreign_key_list('prompts')"),
              "fingerprints(fingerprint)");

    // WAL mode is stored in the database file, while the settings checked below it belong to the
    // connection and have to be made on each open. A negative cache_size is in KiB, so -4096 is 4
    // MiB; temp_store 1 keeps temporary tables in files; the checkpoint threshold is in pages and
    // the busy timeout in milliseconds.
    EXPECT_EQ(rows(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(rows(db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(rows(db, "PRAGMA cache_size"), "-4096");
    EXPECT_EQ(rows(db, "PRAGMA temp_store"), "1");
    EXPECT_EQ(rows(db, "PRAGMA wal_autocheckpoint"), "256");
    EXPECT_EQ(rows(db, "PRAGMA busy_timeout"), "5000");
    // A new archive is marked as backfilled from the start. OriginsBackfillRunsOncePerFile has to
    // remove this key to make the backfill run.
    EXPECT_EQ(rows(db, "SELECT key || '=' || value FROM meta"), "server_origins_legacy_v1=1");

    // Foreign keys are on: deleting a run takes its items with it.
    exec_ok(db, "INSERT INTO runs VALUES('r1', 't', 'uploaded', 1, '', ''); INSERT INTO run_items VALUES('r1', 'fa');"
                "DELETE FROM runs WHERE id='r1';");
    EXPECT_EQ(rows(db, "SELECT count(*) FROM run_items"), "0");
    // No run 'nope' exists, so the foreign key refuses the item.
    EXPECT_FALSE(db.exec("INSERT INTO run_items VALUES('nope', 'fa')").ok());

    // Reopening an up-to-date archive changes nothing.
    Store again = open_ok(path);
    EXPECT_EQ(shape(again.db(), "main", "fingerprints"), shape(db, "main", "fingerprints"));
}

// The scan's lookup of the same message from the other kind of line is answered from the index by
// session and fingerprint, also in an archive made before that index existed, which gains it once.
TEST(Store, TheCrossKindLookupFindsItsPromptsBySessionAndFingerprint) {
    test::TempDir dir;
    const auto path = dir / "quillmarsh.sqlite";
    {
        Store old = open_ok(path);
        // Puts the file into the state of an archive made before the index existed; the next open
        // has to create it again.
        exec_ok(old.db(), "DROP INDEX prompts_session_fingerprint");
    }
    Store store = open_ok(path);
    const std::string schema = rows(store.db(), "SELECT group_concat(sql) FROM sqlite_master");
    // Yet another open leaves the text of the schema as it was: the index is not added a second
    // time.
    EXPECT_EQ(rows(open_ok(path).db(), "SELECT group_concat(sql) FROM sqlite_master"), schema);
    EXPECT_EQ(rows(store.db(), "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                               "pragma_index_info('prompts_session_fingerprint') ORDER BY seqno)"),
              "session_id,fingerprint");
    // A long session.
    exec_ok(store.db(), "INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f','t');"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) INSERT INTO prompts "
                        "SELECT 'id'||i,'f','/p','s','','t',i,'x','x',1,'user' FROM n");
    // EXPLAIN QUERY PLAN describes the lookup without running it, so the parameters can stay
    // unbound. The text of each plan step is in column 3.
    auto plan = store.db().prepare("EXPLAIN QUERY PLAN SELECT EXISTS(SELECT 1 FROM prompts WHERE session_id=?1 AND "
                                   "fingerprint=?2 AND source!=?3 AND abs(ts_ms-?4)<=2000)");
    ASSERT_TRUE(plan.ok());
    std::string details;
    while (plan->step().value()) details += plan->column_text(3) + ";";
    // Both columns must appear in the parentheses. A plan that searched by session_id alone would
    // still use an index but walk all 500 prompts of a long session; source and ts_ms are then
    // tested on the rows found.
    EXPECT_NE(details.find("SEARCH prompts USING INDEX prompts_session_fingerprint (session_id=? AND fingerprint=?)"),
              std::string::npos)
        << details;
}

TEST(Store, OldFingerprintsGainDecisionOnce) {
    test::TempDir dir;
    const auto path = dir / "quillmarsh.sqlite";
    write_old_archive(path);
    {
        Store store = open_ok(path);
        // The new column comes last. Rows with excluded=1 get manual_excluded, and fb, which was
        // not excluded, gets an empty decision.
        EXPECT_EQ(rows(store.db(), "SELECT * FROM fingerprints ORDER BY fingerprint"),
                  "fa|1|pending|t|manual_excluded;fb|0|uploaded|t|;fc|1|pending|t|manual_excluded");
        // Excluded later by some other path, without a decision: a second open must leave it alone.
        exec_ok(store.db(), "UPDATE fingerprints SET excluded=1 WHERE fingerprint='fb'");
    }
    Store store = open_ok(path);
    // fb now has excluded=1 but keeps its empty decision. Had the upgrade run again, it would read
    // manual_excluded like the other two.
    EXPECT_EQ(rows(store.db(), "SELECT fingerprint || '=' || decision FROM fingerprints ORDER BY fingerprint"),
              "fa=manual_excluded;fb=;fc=manual_excluded");
}

TEST(Store, DecisionUpgradeIsAllOrNothing) {
    test::TempDir dir;
    const auto path = dir / "quillmarsh.sqlite";
    write_old_archive(path);
    {
        auto db = sql::Database::open(path.string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.ok());
        // Lets the new column be added but aborts the UPDATE that fills it, so the upgrade fails
        // halfway with a change already made.
        exec_ok(*db, "CREATE TRIGGER refuse BEFORE UPDATE ON fingerprints BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    { Store warm = open_ok(dir / "other.sqlite"); }  // SQLite's own lazily opened files stay out of the count
    // Counted after the warm-up open and right before the failing one, so that a difference can
    // come only from the latter.
    const std::size_t before = open_descriptors();

    auto failed = open_store(path);
    ASSERT_FALSE(failed.ok());
    // The trigger's own text arrives as the outermost message, with no wrapping error around it.
    EXPECT_EQ(failed.error().message(), "refused");
    EXPECT_EQ(failed.error().inner(), nullptr);
    // Has to come before the file is opened again below, which would add descriptors of its own.
    EXPECT_EQ(open_descriptors(), before);

    auto db = sql::Database::open(path.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    // The added column was rolled back together with the failed update, so the next open finds the
    // old table and can do the whole upgrade.
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM pragma_table_info('fingerprints') WHERE name='decision'"), "0");
    // With the trigger still there, the next upgrade would be refused as well.
    exec_ok(*db, "DROP TRIGGER refuse");

    Store store = open_ok(path);
    EXPECT_EQ(rows(store.db(), "SELECT fingerprint || '=' || decision FROM fingerprints ORDER BY fingerprint"),
              "fa=manual_excluded;fb=;fc=manual_excluded");
}

// One row of server_receipts; its fourth column, ack_at, is the same 't' for each.
struct Receipt {
    const char* identity;
    const char* fingerprint;
    const char* id;
};

// What an archive holds before the backfill and the server_origins rows it should hold afterwards.
struct BackfillCase {
    const char* name;
    std::vector<Receipt> receipts;
    std::vector<const char*> prompt_fingerprints;  // fingerprints some prompt still carries
    const char* existing_origins;                  // SQL values, or ""
    const char* expected;                          // identity|fingerprint|remote_id|remote_fingerprint rows
};

void add_archive_rows(sql::Database& db, const BackfillCase& c) {
    for (const Receipt& r : c.receipts) {
        auto q = db.prepare("INSERT INTO server_receipts VALUES(?1, ?2, ?3, 't')");
        ASSERT_TRUE(q.ok());
        ASSERT_TRUE(q->bind(1, r.identity).ok() && q->bind(2, r.fingerprint).ok() && q->bind(3, r.id).ok());
        ASSERT_TRUE(q->run().ok());
    }
    for (const char* fp : c.prompt_fingerprints) {
        // The fingerprint goes in first because prompts refers to it by foreign key. A receipt
        // needs no such row, which is how a case can have a receipt whose fingerprint is gone.
        exec_ok(db, std::string("INSERT INTO fingerprints(fingerprint, updated_at) VALUES('") + fp + "', 't');"
                    "INSERT INTO prompts VALUES('p-" + fp + "', '" + fp + "', '/p', 's', 'title', 't', 1, 'c', 'c', 1, 'user');");
    }
    if (*c.existing_origins != '\0') exec_ok(db, std::string("INSERT INTO server_origins VALUES") + c.existing_origins);
}

TEST(Store, OriginsBackfillRunsOncePerFile) {
    // When exactly two receipts of one identity share an id and just one fingerprint is still
    // carried by a prompt, the surviving one is linked to the gone one: fb gets remote_fingerprint
    // fa. With three receipts, or with both fingerprints present or both gone, each receipt points
    // to its own fingerprint. J's receipt also has id R1 but is not counted with I's two. An
    // origin already stored is left as it is, so R7 and 'kept' survive.
    const std::vector<BackfillCase> cases = {
        {"two receipts share an id, one fingerprint gone",
         {{"I", "fa", "R1"}, {"I", "fb", "R1"}, {"J", "fc", "R1"}},
         {"fb", "fc"},
         "",
         "I|fa|R1|fa;I|fb|R1|fa;J|fc|R1|fc"},
        {"three receipts share an id",
         {{"I", "fa", "R1"}, {"I", "fb", "R1"}, {"I", "fc", "R1"}},
         {"fb", "fc"},
         "",
         "I|fa|R1|fa;I|fb|R1|fb;I|fc|R1|fc"},
        {"both fingerprints present", {{"I", "fa", "R1"}, {"I", "fb", "R1"}}, {"fa", "fb"}, "", "I|fa|R1|fa;I|fb|R1|fb"},
        {"both fingerprints gone, an origin already known",
         {{"I", "fa", "R1"}, {"I", "fb", "R1"}},
         {},
         "('I', 'fa', 'R7', 'kept')",
         "I|fa|R7|kept;I|fb|R1|fb"},
    };
    for (const BackfillCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto path = dir / "quillmarsh.sqlite";
        {
            Store store = open_ok(path);
            add_archive_rows(store.db(), c);
            // Already marked at creation: this open must not touch the new receipts.
        }
        {
            Store store = open_ok(path);
            // Nothing was derived from the receipts; the one possible row is the one the case put
            // in itself.
            EXPECT_EQ(rows(store.db(), "SELECT count(*) FROM server_origins"), *c.existing_origins ? "1" : "0");
            // Without its mark the file counts as not yet backfilled, so the next open does the
            // work.
            exec_ok(store.db(), "DELETE FROM meta WHERE key='server_origins_legacy_v1'");
        }
        const char* origins = "SELECT * FROM server_origins ORDER BY identity, fingerprint";
        {
            Store store = open_ok(path);
            EXPECT_EQ(rows(store.db(), origins), c.expected);
            EXPECT_EQ(meta_get(store, "server_origins_legacy_v1").value(), "1");
            // A receipt that arrives after the backfill. If the following open ran it again, a row
            // for K would show up beside the expected ones.
            exec_ok(store.db(), "INSERT INTO server_receipts VALUES('K', 'fz', 'R9', 't')");
        }
        Store store = open_ok(path);
        EXPECT_EQ(rows(store.db(), origins), c.expected);
    }
}

TEST(Store, TemporaryTablesBelongToOneConnection) {
    test::TempDir dir;
    const auto path = dir / "quillmarsh.sqlite";
    // The three connections stay open together, so the empty tables below are due to separation
    // and not to an earlier connection having closed.
    Store a = open_ok(path);
    Store b = open_ok(path);
    exec_ok(a.db(), "INSERT INTO allowed_projects VALUES('/p', 'p', 1); INSERT INTO active_target VALUES('I');");
    exec_ok(b.db(), "INSERT INTO allowed_conversations VALUES('s', 't', 2);");
    EXPECT_EQ(rows(b.db(), "SELECT (SELECT count(*) FROM allowed_projects), (SELECT count(*) FROM active_target)"), "0|0");
    EXPECT_EQ(rows(a.db(), "SELECT count(*) FROM allowed_conversations"), "0");
    EXPECT_EQ(rows(a.db(), "SELECT path FROM allowed_projects"), "/p");
    // A connection opened while a still holds its row starts with empty tables too.
    Store c = open_ok(path);
    EXPECT_EQ(rows(c.db(), "SELECT count(*) FROM allowed_projects"), "0");
}

TEST(Store, MetaGetAndSet) {
    test::TempDir dir;
    Store store = open_ok(dir / "quillmarsh.sqlite");
    auto missing = meta_get(store, "config");
    ASSERT_TRUE(missing.ok());
    // A missing key is a successful read with no value, which callers can tell apart from a failed
    // read and from a stored empty string.
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(meta_set(store, "config", "{\"a\":1}").ok());
    // Setting an existing key replaces its value; the count below confirms that no second row
    // appears.
    ASSERT_TRUE(meta_set(store, "config", "第二").ok());
    ASSERT_TRUE(meta_set(store, "empty", "").ok());
    EXPECT_EQ(meta_get(store, "config").value(), "第二");
    EXPECT_EQ(meta_get(store, "empty").value(), "");
    EXPECT_EQ(rows(store.db(), "SELECT count(*) FROM meta WHERE key='config'"), "1");

    // Makes the read itself fail, which must come back as an error and not as a missing key.
    exec_ok(store.db(), "DROP TABLE meta");
    auto broken = meta_get(store, "config");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "no such table: meta");
    EXPECT_FALSE(meta_set(store, "config", "x").ok());
}

TEST(Store, ExecuteSqlRunsOneStatementWithoutParameters) {
    test::TempDir dir;
    Store store = open_ok(dir / "quillmarsh.sqlite");
    ASSERT_TRUE(execute_sql(store, "INSERT INTO meta VALUES('a', '1')").ok());
    EXPECT_EQ(meta_get(store, "a").value(), "1");
    // A statement that returns rows is accepted too; the caller just gets a status.
    EXPECT_TRUE(execute_sql(store, "SELECT * FROM meta").ok());

    Status with_parameter = execute_sql(store, "INSERT INTO meta VALUES('b', ?1)");
    ASSERT_FALSE(with_parameter.ok());
    // There is no way to pass values, so a statement with a parameter is refused instead of
    // running with NULL in its place. The message is SQLite's general text for the code.
    EXPECT_EQ(with_parameter.error().code(), SQLITE_RANGE);
    EXPECT_EQ(with_parameter.error().message(), sqlite3_errstr(SQLITE_RANGE));
    EXPECT_FALSE(execute_sql(store, "DELETE FROM meta WHERE key=:k").ok());
    EXPECT_FALSE(execute_sql(store, "DELETE FROM meta; DELETE FROM fingerprints").ok());
    // Row a is still there, so the two-statement text was refused before its first DELETE ran. The
    // other key is the mark a new archive starts with.
    EXPECT_EQ(rows(store.db(), "SELECT key FROM meta ORDER BY key"), "a;server_origins_legacy_v1");
}

TEST(Store, FileThatIsNotADatabaseFailsWithoutContext) {
    test::TempDir dir;
    const auto path = dir / "quillmarsh.sqlite";
    // SQLite reads a file's header on first use, not when the handle is opened, so the error can
    // appear with a handle already open. That is why descriptors are counted here as well.
    test::write_file(path, std::string(4096, 'x'));
    { Store warm = open_ok(dir / "other.sqlite"); }
    const std::size_t before = open_descriptors();

    auto store = open_store(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().message(), "file is not a database");
    EXPECT_EQ(store.error().code(), SQLITE_NOTADB);
    EXPECT_EQ(store.error().inner(), nullptr);
    EXPECT_EQ(open_descriptors(), before);
    // The failed open must not overwrite or replace a file it does not recognize.
    EXPECT_EQ(test::read_file(path), std::string(4096, 'x'));
}

TEST(Store, FolderThatCannotBeCreatedGivesTheFileSystemError) {
    test::TempDir dir;
    test::write_file(dir / "plain", "a file, not a folder");
    const auto parent = dir / "plain" / "sub";
    auto store = open_store(parent / "quillmarsh.sqlite");
    ASSERT_FALSE(store.ok());

    // Provokes the same failure directly, so the expected code and message come from the system
    // the test runs on and need not be written out.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    ASSERT_TRUE(ec);
    EXPECT_EQ(store.error().message(), fs_error(parent, ec).message());
    EXPECT_EQ(store.error().code(), ec.value());
    EXPECT_EQ(store.error().inner(), nullptr);
}

TEST(Store, PathSqliteCannotOpenIsWrapped) {
    test::TempDir dir;
    // The length 8 keeps the zero byte and what follows it: 3 + 1 + 4 characters. Without it the
    // string would end at "bad", an ordinary file name.
    auto store = open_store(dir / std::string("bad\0name", 8));
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().message(), "无法打开本地记录数据库");
    // Here SQLite's message sits one level down, under a message for the user, while the outer
    // error still carries SQLite's code. The errors in the two tests above have no inner error.
    ASSERT_NE(store.error().inner(), nullptr);
    EXPECT_EQ(store.error().inner()->message(), "unable to open database file");
    EXPECT_EQ(store.error().code(), SQLITE_CANTOPEN);
}

}  // namespace
}  // namespace qm
