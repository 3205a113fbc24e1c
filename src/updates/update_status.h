#pragma once
// What the page is shown about updates: the status record, its state words and error kinds, the
// changes every update step makes to it, and its JSON answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

namespace update_state {
inline constexpr const char* kIdle = "idle";
inline constexpr const char* kChecking = "checking";
inline constexpr const char* kUpToDate = "up_to_date";
inline constexpr const char* kAvailable = "available";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kDownloaded = "downloaded";
inline constexpr const char* kInstalling = "installing";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kCheckedToday = "checked_today";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kUnsupported = "unsupported";
}  // namespace update_state

namespace update_error_kind {
inline constexpr const char* kPolicy = "policy";
inline constexpr const char* kNetwork = "network";
inline constexpr const char* kUnsupported = "unsupported";
inline constexpr const char* kSignature = "signature";
inline constexpr const char* kInstall = "install";
}  // namespace update_error_kind

inline constexpr const char* kIdleMessage = "点击检查新版本";
inline constexpr const char* kCheckedTodayMessage = "今天已进行过更新检查；可手动重新检查，本机采集继续运行";
// Appended to a failure's message while an earlier verified update stays.
inline constexpr const char* kKeptUpdateSuffix = "；先前已验证的更新仍保留，可稍后重试检查";

struct UpdateStatus {
    std::string state = update_state::kIdle;
    std::string current_version;  // the program's version
    std::optional<std::string> latest_version;
    std::optional<std::string> minimum_version;
    bool update_required = false;
    std::optional<std::string> notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::string message = kIdleMessage;
    std::optional<std::string> error_kind;
    bool busy = false;         // derived on every copy handed out
    bool can_install = false;  // derived on every copy handed out
    bool operator==(const UpdateStatus&) const = default;
};

// "idle", the program version, nothing else known.
UpdateStatus default_update_status();

// "checking", "downloading", "installing" and "ready": no check starts and the driver waits.
bool is_working_state(std::string_view state);

// The texts of a version policy as the server sent them; `minimum_version` must be a valid
// server version text (the policy reader guarantees it).
void apply_client_policy(UpdateStatus& status, const std::string& minimum_version,
                         const std::optional<std::string>& latest_version);

// "unsupported" for that kind, else "failed", with the kind and message; versions, notes and
// byte counts stay.
void set_update_failure(UpdateStatus& status, std::string_view kind, std::string message);

// Enters a working state (checking, downloading) with fresh byte counts and no error.
void start_update_work(UpdateStatus& status, const char* state, std::string message);

// Compact JSON with the twelve keys in record order, absent values as null.
std::string update_status_json(const UpdateStatus& status);

// A command's answer: the status as JSON, or the error's outermost message alone.
Result<std::string> respond_update_status(const Result<UpdateStatus>& status);

}  // namespace qm
