#pragma once
// The activity commands: a scan or an upload now, the upload history and the runtime status the
// page polls.

#include <string>
#include <vector>

#include "common/error.h"
#include "desktop/commands/command_context.h"
#include "service/run_rows.h"

namespace qm::commands {

// scan_now: ScanSummary.
Result<std::string> scan_prompts(CommandContext& ctx);
// try_upload_now: the runs of this upload (none or one).
Result<std::string> upload_now(CommandContext& ctx);
// The 30 runs with the greatest start times, greatest first.
Result<std::string> upload_history(CommandContext& ctx);
// {"busy":…,"last_scan":…,"next_upload":…,"message":…}; takes no flag.
Result<std::string> runtime_status(CommandContext& ctx);

// [{"id":…,"started_at":…,"status":…,"count":…,"message":…,"document_url":…},…]
std::string runs_json(const std::vector<Run>& runs);

}  // namespace qm::commands
