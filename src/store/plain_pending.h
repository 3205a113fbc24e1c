#pragma once
// The rows of visible_status made afresh without the visible-prompts statement's lookups for each
// prompt. Most prompts are plain pending ones: the only prompt of their fingerprint, which nothing
// excludes, uploads or withdraws. The few fingerprints that may be otherwise are found set-based
// (each a pass in the order of a table or index), their prompts get the statement itself, and the
// others go in as "pending" in one pass over the prompts.

#include <cstdint>

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

// Names in visible_changes every fingerprint whose tracked prompts the statement may give another
// status than "pending", or leave out: one with more than one prompt or without its fingerprints
// row, one excluded (or, with an empty identity, uncertain or uploaded), one a receipt, an origin
// or a withdrawal of the active identity reaches. False, with only some named, once more than
// `limit` are named.
Result<bool> name_uncommon_fingerprints(sql::Database& db, std::int64_t limit);

// Stores every prompt tracked at `now_ms` whose fingerprint visible_changes does not name as
// "pending", in the table's own order.
Status store_plain_pending(sql::Database& db, std::int64_t now_ms);

}  // namespace qm
