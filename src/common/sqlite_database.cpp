/*
 * Opens one SQLite connection and runs SQL text on it. The raw handle is wrapped in a Database at
 * once, so a failure later in opening still closes it. exec() steps through a whole script itself,
 * while prepare() and cached() share one path that accepts a single statement. A cached statement
 * carries a weak link to the connection's cache and the text it was prepared from, which is how it
 * gets back there when it ends.
 */
#include <climits>
#include <utility>

#include "common/sqlite.h"
#include "common/sqlite_octet_length.h"
#include "common/sqlite_statement_cache.h"

namespace qm::sql {
namespace {

Status check_length(std::string_view sql) {
    // The prepare calls take the length as an int, where a negative value means reading up to a
    // zero byte. A text of INT_MAX + 1 bytes would wrap to such a value, so it is refused before
    // the casts below.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Error(sqlite3_errstr(SQLITE_TOOBIG), SQLITE_TOOBIG);
    return ok();
}

// True when `text` holds nothing SQLite would run: white space, comments and semicolons.
bool nothing_to_run(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ';') {
            ++i;
        } else if (text.substr(i, 2) == "--") {
            const std::size_t eol = text.find('\n', i);
            i = eol == std::string_view::npos ? text.size() : eol + 1;
        } else if (text.substr(i, 2) == "/*") {
            // The search starts after the two opening characters, so their star cannot also close
            // the comment. A comment left open runs to the end of the text.
            const std::size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? text.size() : close + 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<Database> Database::open(const std::string& path, int flags) {
    // SQLite takes a C string: a path with a zero byte inside cannot name the intended file.
    if (path.find('\0') != std::string::npos) return Error(sqlite3_errstr(SQLITE_CANTOPEN), SQLITE_CANTOPEN);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Database db(raw);  // closes the handle on every failure below
    if (rc != SQLITE_OK) {
        if (raw == nullptr) return Error(sqlite3_errstr(rc), rc);
        return make_error(raw, rc);
    }
    sqlite3_extended_result_codes(raw, 1);
    QM_TRY(register_octet_length_if_missing(raw));
    return db;
}

Database::Database(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

// The cache object itself stays where it is, so statements already handed out still find it after
// the move.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    // Idle cached statements are finalised first; a statement still held elsewhere is finalised by its
    // owner later, and close_v2 keeps the connection alive until then.
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Status Database::exec(std::string_view sql) {
    QM_TRY(check_length(sql));
    const char* pos = sql.data();
    const char* end = sql.data() + sql.size();
    while (pos < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, pos, static_cast<int>(end - pos), &stmt, &tail);
        if (rc != SQLITE_OK) return make_error(db_, rc);
        if (stmt == nullptr) break;  // only white space or comments remain
        pos = tail;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            // Built before the finalise, while the connection's message is still that of the
            // failed step.
            Error error = make_error(db_, rc);
            sqlite3_finalize(stmt);
            return error;
        }
        sqlite3_finalize(stmt);
    }
    return ok();
}

Result<Statement> Database::prepare_with(std::string_view sql, unsigned flags) {
    QM_TRY(check_length(sql));
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &raw, &tail);
    if (rc != SQLITE_OK) return make_error(db_, rc);
    if (raw == nullptr) return Error("no SQL statement in the text", SQLITE_MISUSE);
    Statement stmt(raw);
    // A second statement would silently never run.
    const std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    // For "SELECT 1; -- done" the tail starts at 9 and the rest, " -- done", passes; for "SELECT
    // 1; SELECT 2" the rest holds an S and is refused. stmt already owns the handle, so a refusal
    // finalises it.
    if (!nothing_to_run(sql.substr(used))) return Error("more than one SQL statement in the text", SQLITE_MISUSE);
    return stmt;
}

Result<Statement> Database::prepare(std::string_view sql) { return prepare_with(sql, 0); }

Result<Statement> Database::cached(std::string_view sql) {
    // take() removes the statement from the cache, so two users of the same text at once get two
    // statements. The key is the exact text: one extra space makes another entry.
    if (sqlite3_stmt* idle = cache_->take(sql)) {
        Statement stmt(idle);
        stmt.home_ = cache_;
        stmt.key_ = std::string(sql);
        return stmt;
    }
    QM_TRY_ASSIGN(Statement stmt, prepare_with(sql, SQLITE_PREPARE_PERSISTENT));
    // Linked to the cache only once the text has passed the checks, so a refused statement is
    // finalised, not kept.
    stmt.home_ = cache_;
    stmt.key_ = std::string(sql);
    return stmt;
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

// A negative new limit changes nothing and returns the current one.
std::int64_t Database::length_limit() const { return sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1); }

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

Status Database::set_busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return make_error(db_, rc);
    return ok();
}

}  // namespace qm::sql
