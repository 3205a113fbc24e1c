#pragma once
// Upload runs as the archive's `runs` table holds them and the upload history shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

// The row is written before the first request and keeps this status until the run ends; a run
// cut short by the process ending or by a receipt that could not be stored keeps it.
inline constexpr std::string_view kRunUncertain = "uncertain";
inline constexpr std::string_view kRunFailed = "failed";      // a request or its receipt failed
inline constexpr std::string_view kRunUploaded = "uploaded";  // at least one prompt confirmed
inline constexpr std::string_view kRunWithdrawn = "withdrawn";  // none confirmed, some withdrawn
inline constexpr std::string_view kRunPendingMessage = "正在同步到服务端，等待确认";

struct Run {
    std::string id;          // random UUID, 36 lower-case characters
    std::string started_at;  // rfc3339_millis of the moment before the first request
    std::string status;
    std::uint64_t count = 0;  // prompts confirmed in this run
    std::string message;
    std::string document_url;  // the settings' server address as stored
    bool operator==(const Run&) const = default;
};

// The columns map_run_row reads, in its order.
inline constexpr std::string_view kRunColumns = "id,started_at,status,count,message,document_url";

// Reads the six run columns of the current row; a negative count makes the row unreadable.
Result<Run> map_run_row(const sql::Statement& row);
// Steps the statement: the next run, none at the end, or the first error.
Result<std::optional<Run>> next_run_row(sql::Statement& rows);

}  // namespace qm
