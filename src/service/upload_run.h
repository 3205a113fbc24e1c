#pragma once
// The upload run: brings the archive up to date, checks the version gate and the settings, then
// sends the pending prompts of the tracked scope one per request, oldest first, and records the
// server's receipt of each. The run is recorded in `runs`.

#include <vector>

#include "common/error.h"
#include "common/instant.h"
#include "service/run_rows.h"
#include "service/scan_and_sync.h"
#include "service/service.h"

namespace qm {

inline constexpr const char* kNoRuleText = "请先选择要追踪的项目或对话";
inline constexpr const char* kNothingToUploadText = "所选范围内没有需要上传的提示词";

// Runs under a guard the caller already holds. `now` is the moment the run starts; later steps
// add the time that has passed since. Errors before the first request are returned and leave no
// run; a failed request ends the run as "failed" and is answered with that run; an archive error
// during the run is returned and leaves its row "uncertain". The list is empty when nothing was
// pending, else holds the one run. Sets the status text.
Result<std::vector<Run>> run_upload(Service& service, Instant now, const SyncOptions& options = {});

// Takes the busy flag (or refuses at once), runs the upload and releases the flag.
Result<std::vector<Run>> try_upload_now(Service& service, Instant now, const SyncOptions& options = {});

}  // namespace qm
