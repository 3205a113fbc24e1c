#pragma once
// The kept list state: every visible prompt with its status (table visible_status) and the counts
// of those by project, conversation and status (visible_status_counts), as the visible-prompts
// query gives them for the connection's scope tables and one instant. Working the statuses out
// afresh costs a pass over the whole archive; keeping them costs only the prompts whose status
// can have changed since: the new prompts, those the triggers of the schema name after every other
// write, those whose window edge moved, and those whose time lies between the instant kept and the
// current one.

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "common/instant.h"
#include "common/sqlite.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Brings the search index and the kept list state up to date as its last step after every scan:
// takes in every prompt stored since (set-based, however many), then works the statuses out for
// the scope `settings` give at `now`, which this connection's scope tables then hold. Also brings
// an archive from an older build up to date, whose prompts wait until then; the list calls answer
// from the statements meanwhile.
Status refresh_list_state(Store& store, const Settings& settings, Instant now);

// Opens a transaction in which visible_status and visible_status_counts answer exactly what the
// visible-prompts query answers at `now_ms` over this connection's scope tables, and in which the
// search index knows every prompt; both are brought up to date first (under the write lock) when
// anything they depend on has changed. None when they cannot serve this call: a transaction is
// already open, active_target does not hold exactly one identity, the write lock stays taken for
// long, more new prompts wait than a call takes in (the scan takes them in), or updating them
// fails. The caller then uses the visible-prompts query itself. Commit (or drop) the transaction
// when the reads are done.
Result<std::optional<sql::Transaction>> begin_current_visible_status(Store& store, std::int64_t now_ms);

}  // namespace qm
