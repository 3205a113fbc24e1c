#include "common/sqlite.h"

namespace qm::sql {

Error make_error(sqlite3* db, int rc) {
    // The connection's message may be left over from an earlier call; use it only when it is the
    // message of this failure.
    if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) {
        return Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
    return Error(sqlite3_errstr(rc), rc);
}

}  // namespace qm::sql
