#pragma once
// The automatic update driver: once a day per server a check, then (with automatic installation
// on) the download of a found update, and the installation of a downloaded one as soon as no other
// long job runs. Each call starts at most one step and never waits.

#include <functional>

#include "common/error.h"
#include "updates/update_app.h"

namespace qm {

inline constexpr const char* kStartupCheckFailedMessage = "启动检查暂未完成，可稍后在软件更新中重试；本机扫描不受影响";

// Decides what is due and starts it. Errors: settings unreadable, address invalid, the day marker
// not readable or writable, the check not started, the last installed release not readable. A
// refused download or installation is dropped: the state tells the rest. A release installed
// before that this program does not report as its own is downloaded and installed only when the
// user asks for it (installed_release.h).
Status run_auto_update(const UpdateHandles& handles);

// The start-up call: run_auto_update, and when it fails while the state is still "idle", the state
// becomes "failed" with kind "policy" and kStartupCheckFailedMessage.
void run_startup_update_check(const UpdateHandles& handles);

// Starts run_startup_update_check as a task, once per process (the first call wins). Returns
// whether this call started it.
bool start_startup_update_check(const UpdateHandles& handles);

// The step after every scheduler pass: run_auto_update, an error shown as the status text
// "更新检查暂未完成：<message>；本机采集继续运行".
void run_scheduled_auto_update(const UpdateHandles& handles);

// run_scheduled_auto_update bound to `handles`, for SchedulerJobs::after_pass.
std::function<void()> auto_update_after_pass(UpdateHandles handles);

}  // namespace qm
