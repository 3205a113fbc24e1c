#include "store/store.h"

namespace qm {

Result<std::optional<std::string>> meta_get(Store& store, std::string_view key) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached("SELECT value FROM meta WHERE key=?1"));
    QM_TRY(query.bind(1, key));
    QM_TRY_ASSIGN(bool row, query.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(query.column_text(0));
}

Status meta_set(Store& store, std::string_view key, std::string_view value) {
    QM_TRY_ASSIGN(sql::Statement upsert,
                  store.db().cached("INSERT INTO meta VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
    QM_TRY(upsert.bind(1, key));
    QM_TRY(upsert.bind(2, value));
    return upsert.run();
}

Status execute_sql(Store& store, std::string_view sql) {
    QM_TRY_ASSIGN(sql::Statement stmt, store.db().prepare(sql));
    // Nothing would be bound to the parameters: refuse with SQLite's own code for a parameter that does
    // not fit the statement, rather than run it with NULLs.
    if (stmt.bind_parameter_count() != 0) return Error(sqlite3_errstr(SQLITE_RANGE), SQLITE_RANGE);
    return stmt.run();
}

}  // namespace qm
