/*
 * Runs one prepared statement: values are bound, step() or run() executes it, and columns are read
 * from the current row. Failures to bind or step become an Error through the connection that
 * SQLite reports for the statement, so no pointer to the Database is kept and moving that object
 * does no harm. Ownership of the handle ends in release(), which sends it back to the cache it
 * came from or finalises it.
 */
#include <utility>

#include "common/sqlite.h"
#include "common/sqlite_statement_cache.h"

namespace qm::sql {

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), home_(std::move(other.home_)), key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        home_ = std::move(other.home_);
        key_ = std::move(other.key_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (stmt_ == nullptr) return;
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    // The lock fails for a statement from prepare(), which has no home, and for a cached one whose
    // connection has closed; both are finalised here. While the lock is held, the cache cannot go
    // away during give_back.
    if (auto cache = home_.lock()) {
        cache->give_back(std::move(key_), stmt);
    } else {
        sqlite3_finalize(stmt);
    }
    home_.reset();
}

Error Statement::error(int rc) const { return make_error(sqlite3_db_handle(stmt_), rc); }

namespace {

// An index below 1 or above the parameter count arrives here as SQLITE_RANGE, and binding a
// statement that has been stepped to a row but not reset as SQLITE_MISUSE.
Status bound(const Statement& stmt, int rc) {
    if (rc == SQLITE_OK) return ok();
    return make_error(sqlite3_db_handle(stmt.raw()), rc);
}

}  // namespace

Status Statement::bind_int64(int index, std::int64_t value) {
    return bound(*this, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_double(int index, double value) {
    return bound(*this, sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view text) {
    // A null pointer would bind NULL, not an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return bound(*this, sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_text_unowned(int index, std::string_view text) {
    // The literal lives as long as the program, so it meets the lifetime rule of SQLITE_STATIC
    // too.
    const char* data = text.data() != nullptr ? text.data() : "";
    return bound(*this, sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // An empty span may have a null pointer, which would bind NULL; a zero-length zeroblob stays a
    // blob.
    if (bytes.empty()) return bound(*this, sqlite3_bind_zeroblob(stmt_, index, 0));
    return bound(*this, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return bound(*this, sqlite3_bind_null(stmt_, index)); }

int Statement::bind_parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    // A ready row keeps the statement active: a caller that stops here holds its read open until
    // reset() or the destructor.
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // A failed statement cannot go on; reset it so it can be bound and run again.
    Error e = error(rc);
    sqlite3_reset(stmt_);
    return e;
}

Status Statement::run() {
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        Error e = error(rc);
        sqlite3_reset(stmt_);
        return e;
    }
    sqlite3_reset(stmt_);
    return ok();
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? name : "";
}

// Ask before reading the value: reading a number as text converts it, and the type reported after
// that is undefined.
int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);  // after the text call, so it counts UTF-8 bytes
    // NULL gives a null pointer. The length is passed on below, so zero bytes inside a text
    // survive.
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string_view Statement::column_text_view(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    // SQLite returns null for a zero-length blob as well as for NULL, so both come out empty;
    // column_is_null tells them apart.
    if (data == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace qm::sql
