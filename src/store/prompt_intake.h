#pragma once
// Prompts stored since the search index and the kept list state last took them in. The scan takes
// them in as its last step, all at once, and a list call takes in the few stored by other writers,
// instead of a trigger on the scan's inserts: such a trigger would cost every stored prompt a
// statement journal and the indexing.

#include <cstdint>

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

// How many prompts wait to be taken in (or that the mark of the last one taken in no longer
// stands), counted up to `limit`.
Result<std::int64_t> new_prompts_waiting(sql::Database& db, std::int64_t limit);

// Gives every waiting prompt its key, enters them into the search index, names their fingerprints
// in visible_changes (unless `note_changes` is false: when every kept status is to be made afresh,
// which forgets what was noted) and moves the mark past them. Under the write lock.
Status take_in_new_prompts(sql::Database& db, bool note_changes = true);

// The same for the scan's intake of all it stored: meanwhile the search index holds up to 8 MiB of
// new entries in memory before it writes them out (1 MiB otherwise), so that it writes and merges
// far fewer segments. The usual size comes back in the same transaction.
Status take_in_new_prompts_at_once(sql::Database& db, bool note_changes);

}  // namespace qm
