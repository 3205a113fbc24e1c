#include "store/store.h"

#include <string>

#include "common/private_path.h"
#include "store/store_schema.h"

namespace qm {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

Status create_parent(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return ok();
    return create_private_folder(parent);
}

// SQLite would create the file (and later its -wal and -shm, which copy its mode) readable by
// everyone. Names SQLite reads as no plain file (a URI, the in-memory database) are left to it, and
// so is every failure here: the open then reports its own.
void create_private_database(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.empty() || name == ":memory:" || name.starts_with("file:")) return;
    (void)create_private_file(path);
}

Result<bool> has_decision_column(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement columns, db.prepare("PRAGMA table_info(fingerprints)"));
    for (;;) {
        QM_TRY_ASSIGN(bool row, columns.step());
        if (!row) return false;
        if (columns.column_text(1) == "decision") return true;
    }
}

// The column and the marking of old exclusions go in together: a failure between them must not leave
// the column behind with earlier manual exclusions unmarked. The check is repeated under the write
// lock in case another program upgraded the file meanwhile.
Status upgrade_decision(sql::Database& db) {
    QM_TRY_ASSIGN(bool present, has_decision_column(db));
    if (present) return ok();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    QM_TRY_ASSIGN(present, has_decision_column(db));
    if (present) return ok();
    QM_TRY(db.exec(schema::kDecisionUpgrade));
    return tx.commit();
}

Result<bool> origins_marked(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement query, db.prepare(schema::kOriginsMarkerExists));
    QM_TRY_ASSIGN(bool row, query.step());
    return row && query.column_int64(0) != 0;
}

// Once per file; an unfinished run rolls back without its marker and runs again at the next open.
Status backfill_origins(sql::Database& db) {
    QM_TRY_ASSIGN(bool done, origins_marked(db));
    if (done) return ok();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    QM_TRY_ASSIGN(done, origins_marked(db));
    if (done) return ok();
    QM_TRY(db.exec(schema::kOriginsBackfill));
    return tx.commit();
}

// Whether a one-row query answers a non-zero number: schema objects that are there already.
Result<bool> schema_present(sql::Database& db, const char* exists_query) {
    QM_TRY_ASSIGN(sql::Statement query, db.prepare(exists_query));
    QM_TRY_ASSIGN(bool row, query.step());
    return row && query.column_int64(0) != 0;
}

// Creates schema objects once per file, all or nothing. Checked first so that an archive that has
// them is opened without taking the write lock, and again under the lock, so that two programs
// opening one file cannot both create them.
Status create_once(sql::Database& db, const char* exists_query, const char* create_sql) {
    QM_TRY_ASSIGN(bool present, schema_present(db, exists_query));
    if (present) return ok();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    QM_TRY_ASSIGN(present, schema_present(db, exists_query));
    if (present) return ok();
    QM_TRY(db.exec(create_sql));
    return tx.commit();
}

}  // namespace

Result<Store> open_store(const std::filesystem::path& path) {
    QM_TRY(create_parent(path));
    create_private_database(path);
    auto opened = sql::Database::open(path.string(), kOpenFlags);
    if (!opened) return Error::wrap("无法打开本地记录数据库", std::move(opened).error());
    sql::Database db = std::move(opened).value();
    QM_TRY(db.set_busy_timeout(kBusyTimeoutMs));
    QM_TRY(db.exec(schema::kBatch1));
    QM_TRY(db.exec(schema::kBatch2));
    QM_TRY(upgrade_decision(db));
    QM_TRY(db.exec(schema::kBatch3));
    QM_TRY(backfill_origins(db));
    // The list state fills the search index from the prompts already stored, under the write
    // lock, so no prompt written meanwhile by another connection escapes it.
    QM_TRY(create_once(db, schema::kListStateExists, schema::kListState));
    QM_TRY(db.exec(schema::kCursorFiles));
    QM_TRY(create_once(db, schema::kPassMarksExist, schema::kPassMarks));
    QM_TRY(create_once(db, schema::kSessionFingerprintIndexExists, schema::kSessionFingerprintIndex));
    return Store(std::move(db));
}

}  // namespace qm
