#pragma once
// Housekeeping after a scan.

#include "common/error.h"
#include "common/instant.h"
#include "store/pass_marks.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Refreshes the tracking scope, then: deletes prompts older than seven days that no tracked window
// covers (only without a collector key or while the archive is bound to the settings' target),
// fingerprints that carry nothing, all but the newest 100 runs, and checkpoints the log.
// Statement by statement; the first failure is returned.
// The deletion of old prompts and the sweep of fingerprints look only at what can have become due
// since they last deleted nothing (store/pass_marks.h); one that deletes nothing adds its mark to
// `marks`, or writes it at once without them.
Status prune_archive(Store& store, const Settings& settings, Instant now, PassMarks* marks = nullptr);

}  // namespace qm
