#pragma once
// What the upload run reads from and writes to the archive, one statement each: the next pending
// prompt, the receipt or withdrawal of a sent one, and its own `runs` row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/instant.h"
#include "service/run_rows.h"
#include "service/upload_body.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Refreshes the scope tables for `now`, then the oldest pending visible prompt (by time, then
// id) with its content and source; none when nothing is pending.
struct PendingUpload {
    UploadRow row;
    std::string source;
};
Result<std::optional<PendingUpload>> next_pending_upload(Store& store, const Settings& settings, Instant now);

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
