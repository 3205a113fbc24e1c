#pragma once
// What the update steps reach through the application: the updater's settings, the clock, how a
// background task is started, how the program is restarted, and where a package is staged. The
// product uses the defaults; tests bring their own server trust, key, clock, launcher and restart
// stand-in.

#include <filesystem>
#include <functional>
#include <memory>

#include "common/error.h"
#include "common/instant.h"
#include "platform/restart.h"
#include "server/server_client.h"
#include "updates/package_install.h"
#include "updates/updater_settings.h"

namespace qm {

class Service;
class Updates;

// Runs `task` to its end on a thread of its own and returns at once; an error when it could not
// be started (the task then never runs).
using TaskLauncher = std::function<Status(std::function<void()> task)>;

// The product's launcher: one detached std::thread per task. Nobody waits for a task: it reports
// through the update state only, and every task holds counted references to what it uses, so it
// may outlive the caller that started it.
Status launch_detached_thread(std::function<void()> task);

struct UpdateApp {
    // The release check, the package download (its timeout is the 180 s of each found update) and
    // the signature verification.
    UpdaterSettings updater;
    // The version-policy request.
    HttpTrust policy_trust;
    std::function<Instant()> clock = [] { return now(); };
    TaskLauncher launch = launch_detached_thread;
    // The running program, taken before an installation replaces its executable.
    std::function<Result<platform::RestartCommand>()> program = platform::current_restart_command;
    RestartHooks restart;
    // Where packages are staged; empty: the system temporary folder.
    std::filesystem::path staging_folder;
};

// The counted references every update step and task carries.
struct UpdateHandles {
    std::shared_ptr<Updates> updates;
    std::shared_ptr<const UpdateApp> app;
    std::shared_ptr<Service> service;
};

// Starts `task` through the application's launcher. When the task throws, or cannot be started at
// all, `broke_off` runs instead (on the task's thread, or here), so no state is left "working".
void launch_update_task(const UpdateApp& app, std::function<void()> task, std::function<void()> broke_off);

}  // namespace qm
