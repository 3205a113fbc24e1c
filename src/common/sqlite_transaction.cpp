/*
 * Wraps one transaction in an object whose db_ pointer marks it as still to be ended: begin sets
 * it, and a successful commit or a move clears it.
 */
#include <utility>

#include "common/sqlite.h"

namespace qm::sql {

Result<Transaction> Transaction::begin_with(Database& db, const char* sql) {
    int rc = sqlite3_exec(db.raw(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return make_error(db.raw(), rc);
    return Transaction(db.raw());
}

Result<Transaction> Transaction::begin(Database& db) { return begin_with(db, "BEGIN IMMEDIATE"); }

Result<Transaction> Transaction::begin_read(Database& db) { return begin_with(db, "BEGIN"); }

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
    // Some failures (a full disk, an I/O error) have already rolled the transaction back.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Status Transaction::commit() {
    if (db_ == nullptr) return Error(sqlite3_errstr(SQLITE_MISUSE), SQLITE_MISUSE);
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return make_error(db_, rc);
    // Cleared only after success. Left set, it would let the destructor roll back a later
    // transaction on this connection, as that checks only whether one is open.
    db_ = nullptr;
    return ok();
}

}  // namespace qm::sql
