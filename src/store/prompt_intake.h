#pragma once
// Prompts stored since the list last looked. The search index and the kept list state take them in
// here, inside a list call's own write transaction, instead of in a trigger on the scan's inserts:
// such a trigger would cost every stored prompt a statement journal and the indexing.

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

// True when prompts wait to be taken in (or the mark of the last one taken in no longer stands).
Result<bool> new_prompts_waiting(sql::Database& db);

// Gives waiting prompts their keys, enters them into the search index, names their fingerprints
// in visible_changes and moves the mark past them: all of them, or a bounded share when many wait.
// True when none is left waiting. Under the write lock.
Result<bool> take_in_new_prompts(sql::Database& db);

}  // namespace qm
