/*
 * Runs the program from its arguments to the end of the event loop. It settles the single instance
 * first, then fills an `App` with the context, worker pool and facilities, opens the shell on it,
 * and lets `setup_app` finish before the loop starts. Start failures go through `fail`, which
 * prints one line and ends with the start-failure code. The pieces share the `App` by reference or
 * raw pointer, so the order of the locals in `run_app` matters.
 */
#include "desktop/run_app.h"

#include <algorithm>

#include "desktop/setup_app.h"
#include "desktop/window_handlers.h"
#include "updates/archived_policy.h"

namespace qm {
namespace {

// Standard error gets one line per failure.
std::string one_line(std::string text) {
    // A message "a\nb" is printed as "a b".
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// When `end_process` is missing or returns, the code is returned as well, so callers write `return
// fail(...)` and never run on past a failure.
int fail(const Desktop& desktop, const std::string& line) {
    if (desktop.print_line) desktop.print_line(one_line(line));
    if (desktop.end_process) desktop.end_process(kStartFailedExitCode);
    return kStartFailedExitCode;
}

std::shared_ptr<const UpdateApp> make_update_app(const AppContext& context, const Desktop& desktop,
                                                 const std::shared_ptr<platform::WorkerPool>& pool) {
    auto app = std::make_shared<UpdateApp>();
    // A key given in `desktop` wins over the one in the configuration.
    app->updater.public_key = desktop.update_public_key.value_or(context.config.updater.public_key);
    app->updater.ca_file = desktop.server_trust.ca_file;
    app->policy_trust = desktop.server_trust;
    // Update tasks run on the worker pool like every other background job. The pool is the App's:
    // a task, which holds this launcher, must not keep it alive after the App, or the App's end
    // would not wait for the task.
    app->launch = [weak = std::weak_ptr<platform::WorkerPool>(pool)](std::function<void()> task) -> Status {
        // The lock yields null once the App's pool is gone, and the launch then reports an error
        // instead of running the task.
        const std::shared_ptr<platform::WorkerPool> pool = weak.lock();
        if (!pool) return Error("无法启动后台任务");
        return pool->spawn(std::move(task));
    };
    return app;
}

}  // namespace

int run_app(const std::vector<std::string>& arguments, Desktop desktop) {
    // A second launch hands over and ends before anything of its own is opened.
    std::unique_ptr<platform::InstanceLock> instance;
    if (desktop.single_instance) {
        auto acquired = desktop.single_instance(platform::SecondLaunch{arguments, desktop.working_folder});
        if (!acquired.ok()) return fail(desktop, "Quillmarsh 无法启动：" + acquired.error().message());
        if (std::holds_alternative<platform::HandedOver>(*acquired)) {
            if (desktop.end_process) desktop.end_process(0);
            return 0;
        }
        // The lock is declared before `app` and the shell, so it is destroyed after both and is
        // held for the whole run.
        instance = std::move(std::get<std::unique_ptr<platform::InstanceLock>>(*acquired));
    }

    ContextBuild built = build_app_context_on_own_thread(desktop.assets, desktop.icon_image);
    if (!built.thread_started) return fail(desktop, kContextThreadFailed);
    // An empty result and a failed build are told apart only in the message; both stop the start.
    if (!built.context || !built.context->ok())
        return fail(desktop, "failed to create the generated application context: " +
                                 (built.context ? built.context->error().message() : std::string("no result")));

    App app;
    app.context = std::make_shared<const AppContext>(std::move(*built.context).value());
    app.arguments = arguments;
    app.pool = std::make_shared<platform::WorkerPool>();
    if (desktop.start_at_login) app.start_at_login = desktop.start_at_login(desktop.executable);
    if (desktop.link_opener) app.link_opener = desktop.link_opener();
    // Needs the context and the pool set above: it reads the updater key from one and keeps a weak
    // pointer to the other.
    app.update_app = make_update_app(*app.context, desktop, app.pool);
    app.sync.trust = desktop.server_trust;
    app.updates = make_updates();
    app.make_commands = desktop.commands;
    app.start_scheduler = desktop.start_scheduler;
    app.end_process = desktop.end_process;

    if (!desktop.open_shell) return fail(desktop, "Quillmarsh 无法启动");
    auto shell = desktop.open_shell(app);
    if (!shell.ok()) return fail(desktop, "Quillmarsh 无法启动：" + shell.error().message());
    // These are plain pointers into the shell, which stays owned by the local `shell`. They must
    // not be used after `run_app` leaves this scope.
    app.loop = &(*shell)->loop();
    app.windows = &(*shell)->windows();
    app.tray = &(*shell)->tray();

    if (instance && instance->socket_fd() >= 0) {
        // The raw pointer is good for the callback because `instance` outlives the loop. A lock
        // without a socket has a negative descriptor and is not watched.
        platform::InstanceLock* lock = instance.get();
        app.loop->watch_readable(lock->socket_fd(), [&app, lock] {
            lock->accept_pending([&app](const platform::SecondLaunch& launch) {
                handle_second_instance(app, launch.arguments, launch.working_folder);
            });
        });
    }

    Status setup = setup_app(app);
    if (!setup.ok())
        return fail(desktop, "Failed to setup app: error encountered during setup hook: " + setup.error().message());
    app.loop->run();
    return 0;
}

}  // namespace qm
