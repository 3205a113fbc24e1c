#include "common/sqlite_octet_length.h"

#include <cstdint>

#include "common/sqlite.h"

namespace qm::sql {
namespace {

// The built-in's rules: NULL stays NULL, a blob counts its bytes, a text counts the bytes of its
// encoding in this database, and a number counts the bytes of its text form in that encoding.
void octet_length(sqlite3_context* context, int, sqlite3_value** argv) {
    const int encoding = static_cast<int>(reinterpret_cast<std::intptr_t>(sqlite3_user_data(context)));
    sqlite3_value* value = argv[0];
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        sqlite3_result_null(context);
        return;
    case SQLITE_BLOB:
        sqlite3_result_int64(context, sqlite3_value_bytes(value));
        return;
    case SQLITE_TEXT:
        sqlite3_result_int64(context, encoding == SQLITE_UTF8 ? sqlite3_value_bytes(value) : sqlite3_value_bytes16(value));
        return;
    default: {
        // A number's text form is ASCII: one byte a character in UTF-8, two in UTF-16.
        const std::int64_t per_char = encoding == SQLITE_UTF8 ? 1 : 2;
        sqlite3_result_int64(context, sqlite3_value_bytes(value) * per_char);
        return;
    }
    }
}

}  // namespace

Status register_octet_length_if_missing(sqlite3* db) {
    if (sqlite3_libversion_number() >= 3043000) return ok();
    // SQLite picks the variant that matches the database's encoding.
    for (int encoding : {SQLITE_UTF8, SQLITE_UTF16LE, SQLITE_UTF16BE}) {
        int rc = sqlite3_create_function_v2(db, "octet_length", 1, encoding | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            reinterpret_cast<void*>(static_cast<std::intptr_t>(encoding)),
                                            octet_length, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return make_error(db, rc);
    }
    return ok();
}

}  // namespace qm::sql
