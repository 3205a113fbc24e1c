#pragma once
// The setup the shell runs once on the event-loop thread before it serves any event: the archive,
// the start flags of the settings, the shared Service, start at login, the start-up update check,
// the tray, the window and the scheduler thread.

#include <string>
#include <vector>

#include "common/error.h"
#include "desktop/app_handle.h"

namespace qm {

inline constexpr const char* kBackgroundFlag = "--background";
inline constexpr const char* kStartAtLoginFailedPrefix = "本机采集继续运行，但开机启动尚未注册：";

// True when any argument, the program path included, is exactly "--background".
bool has_background_flag(const std::vector<std::string>& arguments);

Status setup_app(App& app);

// The product's scheduler start: a detached thread "quillmarsh-schedule" running the scheduler
// with the real jobs and the update driver after every pass.
Status start_scheduler_thread(App& app);

}  // namespace qm
