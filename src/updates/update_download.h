#pragma once
// Downloading a found update in the background: the package is fetched into memory, its signature
// verified, and only then are the bytes staged in a temporary file ("downloaded").

#include <cstdint>

#include "common/error.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace qm {

inline constexpr const char* kCheckFirstMessage = "请先检查新版本";
inline constexpr const char* kServerChangedMessage = "服务端地址已更改，请重新检查新版本";
inline constexpr const char* kDownloadingMessage = "后台下载并验证签名；采集与上传继续运行";
inline constexpr const char* kDownloadFailedMessage = "更新未安装成功；请重试，或从当前服务端下载完整安装包";
inline constexpr const char* kStagingFailedMessage = "无法暂存更新包，当前软件和本机数据保持原样";
inline constexpr const char* kDownloadedMessage = "更新已下载并验证签名，等待采集与上传结束后安装";

// From "available" with a pending update of the configured server: takes the update out of the
// state, marks it "downloading" (the generation is kept) and starts download_update_task; returns
// the status at once. `install_requested` (the user's install command) lets the driver install
// the package once it is staged even with automatic installation off.
Result<UpdateStatus> start_update_download(const UpdateHandles& handles, bool install_requested);

// The download, on the task's own thread: progress and result apply only while current for the
// update's server and `generation`. Ends with one run of the automatic driver.
void download_update_task(const UpdateHandles& handles, PendingUpdate update, std::uint64_t generation);

}  // namespace qm
