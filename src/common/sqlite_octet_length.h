#pragma once
// octet_length(X) arrived in SQLite 3.43; older libraries get an equivalent function on every
// connection so SQL texts can use it as written.

#include <sqlite3.h>

#include "common/error.h"

namespace qm::sql {

Status register_octet_length_if_missing(sqlite3* db);

}  // namespace qm::sql
