#pragma once
// One complete local scan of Codex's session files into the archive.

#include "common/error.h"
#include "common/instant.h"
#include "scanner/scan_file.h"
#include "scanner/scan_summary.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Reconciles the collection windows, re-sanitises stored prompts, forgets every file position
// when the scan scope changed, reads the files Codex's newest index names and then walks both
// session folders (each file once per scan), applies the keyword exclusions, prunes and records
// `last_scan`. With nothing enabled no Codex data is read. `now` is the caller's UTC time. The
// first error ends the scan; what was committed before it stays, and `last_scan` is not written.
Result<ScanSummary> scan_sessions(Store& store, const Settings& settings, Instant now);
// The same read and written as `tuning` says (every tuning gives the same archive).
Result<ScanSummary> scan_sessions(Store& store, const Settings& settings, Instant now, const ScanTuning& tuning);

}  // namespace qm
