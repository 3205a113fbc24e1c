#pragma once
// The update check: asks the server for its version policy and for a newer signed package of this
// program, and records the answer in the update state, which the page polls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/url.h"
#include "updates/release_info.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace qm {

inline constexpr std::size_t kReleaseNotesChars = 4000;

inline constexpr const char* kCheckingMessage = "正在检查服务端版本和签名更新信息";
inline constexpr const char* kCheckNeedsHttpsMessage = "软件更新需要 HTTPS 服务端地址；本机扫描和预览仍可使用";
inline constexpr const char* kPolicyUnavailableMessage = "无法读取服务端版本策略，请检查网络和服务端地址后重试";
inline constexpr const char* kReleaseInvalidMessage = "更新信息无效，请稍后重试或联系服务端管理员";
inline constexpr const char* kUpToDateMessage = "当前已是可用最新版本";
inline constexpr const char* kRequiredButNoPackageMessage = "服务端要求升级，但尚未提供当前平台更新包，请联系管理员";
inline constexpr const char* kBelowMinimumMessage = "服务端更新包低于要求的最低版本，请联系管理员后重试";
inline constexpr const char* kAvailableMessage = "发现新版本，可安装并重启；采集设置与记录会保留";
inline constexpr const char* kNoUpdateKeyMessage =
    "当前版本未内置更新签名公钥，无法验证和安装应用内更新；请从服务端下载完整安装包";

// At most the first 4000 characters (not bytes) of the notes; none stays none.
std::optional<std::string> cut_release_notes(const std::optional<std::string>& notes);

// Records today's date for the configured server, marks the state "checking" (raising the
// generation) and starts check_update_task; returns the status at once. A state already working
// answers its status and starts nothing. An address that is not https fails the check at once.
// Errors: settings unreadable, address invalid, the date not written (nothing changed then).
Result<UpdateStatus> start_update_check(const UpdateHandles& handles);

// The check itself, on the task's own thread: the policy, then the release for `endpoint`. Every
// result passes the currency test for `base` and `generation` first. A build without a key to
// verify packages with asks for no release: it ends "unsupported" with kNoUpdateKeyMessage. Once it has recorded an
// offered update the task runs the automatic driver, so that the update moves on at once.
void check_update_task(const UpdateHandles& handles, const Url& base, const Url& endpoint, std::uint64_t generation);

// A current task's accepted update becomes the pending one (replacing any earlier, its staged
// file deleted) and the state "available". Returns whether it was current.
bool record_available_update(Updates& updates, const std::filesystem::path& database, const std::string& base,
                             std::uint64_t generation, ReleaseInfo update, const UpdaterSettings& settings);

}  // namespace qm
