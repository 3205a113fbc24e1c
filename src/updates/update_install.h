#pragma once
// Installing a downloaded update: under the busy flag, the staged package is read, verified again,
// put in place of the program, and the program restarts.

#include "common/error.h"
#include "service/service.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace qm {

inline constexpr const char* kNotDownloadedMessage = "更新尚未下载完成，请稍后重试";
inline constexpr const char* kCheckAgainMessage = "请重新检查新版本";
inline constexpr const char* kStagedMissingMessage = "更新暂存文件不存在，请重新检查版本";
inline constexpr const char* kInstallingMessage = "签名已验证，空闲安装更新后自动重启";
inline constexpr const char* kReadyMessage = "更新已安装，正在重启";
inline constexpr const char* kInstallFailedMessage = "更新未安装成功；当前应用和本机数据已保留，请重新检查版本";

// Takes the busy flag (refused with kBusyText while a scan, upload or installation runs). Unless
// `explicit_request`, nothing happens while automatic installation is off. From "downloaded" with
// a staged package of the configured server: "installing", and install_update_task starts with the
// flag; returns the status at once.
Result<UpdateStatus> try_install_update(const UpdateHandles& handles, bool explicit_request);

// Reads the staged file, verifies it again, installs it, marks the state "ready" and restarts the
// program (the process ends even when the restart fails). A failure: "failed" with kind "install",
// no pending update, and the busy flag released.
void install_update_task(const UpdateHandles& handles, PendingUpdate update, BusyGuard busy);

// The blocking part: read the staged file (and delete it), verify, install and restart. Returns
// only on a failure, or when a test's stand-in for ending the process returns.
Status install_staged_package(const UpdateHandles& handles, PendingUpdate update);

// "ready" with its message.
void mark_update_ready(Updates& updates);

}  // namespace qm
