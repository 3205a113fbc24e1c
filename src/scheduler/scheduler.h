#pragma once
// The scheduler: on its own thread, a pass at once and then one every 30 seconds after the last
// ended. A pass uploads when collection is ready and an upload is due, otherwise scans when a
// scan is due; its times live in the archive per target binding.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/instant.h"
#include "service/service.h"

namespace qm {

inline constexpr std::int64_t kUploadIntervalSeconds = 3600;
inline constexpr std::int64_t kUploadRetrySeconds = 300;
inline constexpr std::int64_t kScanIntervalSeconds = 300;
inline constexpr std::chrono::seconds kPassPause{30};

inline constexpr const char* kUploadFailedText = "同步未全部确认，待上传内容已保留，5 分钟后自动重试";

// The jobs a pass runs and the clock it reads; the product wires the real upload run, scan-and-sync
// and update driver, tests their own.
struct SchedulerJobs {
    // The upload run under the pass's guard; answers whether any of its runs failed.
    std::function<Result<bool>(Service&, Instant now)> upload;
    // Scan-and-sync under the pass's guard.
    std::function<Status(Service&, Instant now)> scan;
    // What follows every pass once the busy flag is released (the update driver).
    std::function<void()> after_pass = [] {};
    std::function<Instant()> clock = [] { return now(); };
    std::function<void(std::chrono::seconds)> sleep;
};

// One pass (steps 1 to 5; the pause is the caller's).
void scheduler_pass(Service& service, const SchedulerJobs& jobs);

// Passes forever with the pause after each.
[[noreturn]] void run_scheduler(Service& service, SchedulerJobs jobs);

// The time of the next automatic upload: the latest of now, success + 3600 s, attempt + 300 s
// (a missing or unreadable time left out), in the form of the stored upload times.
std::string next_upload_at(Instant now, const std::optional<std::string>& success,
                           const std::optional<std::string>& attempt);

inline std::string upload_success_key(const std::string& binding) { return "upload_success:" + binding; }
inline std::string upload_attempt_key(const std::string& binding) { return "upload_attempt:" + binding; }

}  // namespace qm
