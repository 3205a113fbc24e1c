#pragma once
// What the upload run reads from and writes to the archive, one statement each: the next pending
// prompt, the receipt or withdrawal of a sent one, and its own `runs` row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/instant.h"
#include "service/run_rows.h"
#include "service/upload_body.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Pending prompts read per query. The query evaluates the whole visible set each time, so one
// query per prompt would make a run quadratic in the pending count; a batch stays valid while the
// run sends it, because a receipt or withdrawal changes only its own prompt's status.
inline constexpr int kPendingBatchRows = 100;

// Refreshes the scope tables for `now`, then the oldest pending visible prompts (by time, then
// id), at most `limit`; empty when nothing is pending.
Result<std::vector<PromptItem>> pending_prompts(Store& store, const Settings& settings, Instant now, int limit);

// A pending prompt with its content and source read from the archive.
struct PendingUpload {
    UploadRow row;
    std::string source;
};
Result<PendingUpload> load_upload(Store& store, PromptItem item);

// Titles are withheld while any keyword is set, or for a session a keyword excluded prompts of.
Result<bool> titles_withheld(Store& store, const Settings& settings, std::string_view session_id);

// The server confirmed the prompt: its origin, then its receipt, as two separate statements.
Status record_receipt(Store& store, std::string_view identity, const PromptItem& prompt, Instant now);
// The server holds the prompt as withdrawn on its website.
Status record_withdrawal(Store& store, std::string_view identity, const PromptItem& prompt);

// The run's row, "uncertain", written before its first request.
Status insert_run(Store& store, std::string_view run_id, Instant started, std::string_view document_url);
// Sets the run's outcome and reads the row back.
Result<Run> finish_run(Store& store, std::string_view run_id, std::string_view status, std::uint64_t count,
                       std::string_view message);

}  // namespace qm
