#pragma once
// The application handle: what the start-up, the handlers and the command channel reach, from the
// registered facilities to the managed state and the shell's window, tray and loop.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/instant.h"
#include "desktop/app_context.h"
#include "desktop/app_shell.h"
#include "desktop/command_handles.h"

namespace qm {

struct App {
    std::shared_ptr<const AppContext> context;
    std::vector<std::string> arguments;  // the process's, the program path included

    // Registered before the shell runs.
    std::shared_ptr<Updates> updates;
    std::shared_ptr<const UpdateApp> update_app;
    std::shared_ptr<platform::WorkerPool> pool;
    std::shared_ptr<platform::StartAtLogin> start_at_login;
    std::shared_ptr<platform::LinkOpener> link_opener;
    std::function<std::unique_ptr<CommandDispatcher>(CommandHandles)> make_commands;
    // Starts the scheduler thread with the managed state.
    std::function<Status(App&)> start_scheduler;
    std::function<Instant()> clock = [] { return now(); };
    // The collection server's trust for scans and uploads of the commands, the tray and the
    // scheduler: the product's is the system's authorities; test builds bring their own.
    SyncOptions sync;
    // Ends the process with a code at once; the program's never returns.
    std::function<void(int code)> end_process;

    // Managed state, from setup on.
    std::shared_ptr<Service> service;
    std::shared_ptr<CommandDispatcher> commands;

    // The shell, once it is open.
    EventLoop* loop = nullptr;
    WindowHost* windows = nullptr;
    TrayHost* tray = nullptr;
};

}  // namespace qm
