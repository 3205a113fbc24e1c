#pragma once
// A thin RAII layer over the SQLite C API. Errors carry SQLite's own message and its extended result
// code, so callers can tell SQLITE_BUSY and friends apart.

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qm::sql {

class StatementCache;

// The error for result code `rc` on `db`: the connection's message when it belongs to `rc`,
// otherwise SQLite's generic text for the code.
Error make_error(sqlite3* db, int rc);

// One prepared statement; finalised when destroyed, or handed back to its connection's cache when it
// came from Database::cached (reset and with its bindings cleared).
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1. Text and blobs are copied by SQLite.
    Status bind_int64(int index, std::int64_t value);
    Status bind_double(int index, double value);
    Status bind_text(int index, std::string_view text);
    // Not copied: the text must stay unchanged and alive until the statement has been reset and
    // its bindings cleared (a cached statement's are when it goes back to the cache) or `index`
    // is bound again. For texts too large to hold twice.
    Status bind_text_unowned(int index, std::string_view text);
    Status bind_blob(int index, std::span<const std::uint8_t> bytes);
    Status bind_null(int index);

    template <std::integral T>
    Status bind(int index, T value) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    Status bind(int index, double value) { return bind_double(index, value); }
    Status bind(int index, std::string_view text) { return bind_text(index, text); }
    Status bind(int index, std::span<const std::uint8_t> bytes) { return bind_blob(index, bytes); }
    Status bind(int index, std::nullopt_t) { return bind_null(index); }
    template <class T>
    Status bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    int bind_parameter_count() const;

    // true when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Steps to the end, discarding rows, then resets (bindings stay) so the statement can run again.
    Status run();
    void reset();
    void clear_bindings();

    // Columns are numbered from 0. NULL reads as 0, 0.0, "" or an empty blob.
    int column_count() const;
    std::string column_name(int column) const;
    int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    bool column_is_null(int column) const;
    std::int64_t column_int64(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    // The text in SQLite's own memory, not copied: valid until the next step, reset or other
    // column call of the same column.
    std::string_view column_text_view(int column) const;
    std::vector<std::uint8_t> column_blob(int column) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Database;
    friend class StatementCache;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    void release();
    Error error(int rc) const;

    sqlite3_stmt* stmt_ = nullptr;
    std::weak_ptr<StatementCache> home_;  // set for cached statements
    std::string key_;                     // the text it was cached under
};

// One connection. Move-only; closing finalises the cached statements, and SQLite rolls back an
// open transaction.
class Database {
public:
    // Opens `path` with sqlite3_open_v2 `flags`; extended result codes are on.
    static Result<Database> open(const std::string& path, int flags);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs every statement of `sql` in order, stopping at the first failure.
    Status exec(std::string_view sql);
    // Prepares exactly one statement; text after it other than white space and comments is refused.
    Result<Statement> prepare(std::string_view sql);
    // Like prepare, but reuses an idle statement prepared earlier from the same text.
    Result<Statement> cached(std::string_view sql);

    std::int64_t changes() const;
    // The largest string, blob or row this connection stores (SQLITE_LIMIT_LENGTH), in bytes.
    std::int64_t length_limit() const;
    std::int64_t last_insert_rowid() const;
    Status set_busy_timeout(int milliseconds);
    sqlite3* raw() const { return db_; }
    void close();

private:
    explicit Database(sqlite3* db);
    Result<Statement> prepare_with(std::string_view sql, unsigned flags);

    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> cache_;
};

// A transaction that rolls back when it ends without commit(). It must not outlive its connection.
class Transaction {
public:
    // "BEGIN IMMEDIATE": takes the write lock at the start, waiting for another writer up to the
    // busy timeout. A deferred one that reads and then writes would fail at once with "database is
    // locked" in WAL mode while another connection writes, instead of waiting.
    static Result<Transaction> begin(Database& db);
    // "BEGIN": one consistent snapshot for reads only; nothing may write inside it.
    static Result<Transaction> begin_read(Database& db);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // After a failed commit the transaction is still open and rolls back at the end.
    Status commit();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    static Result<Transaction> begin_with(Database& db, const char* sql);
    sqlite3* db_ = nullptr;  // null once committed or moved from
};

}  // namespace qm::sql
