/*
 * Windows and their host append to one shared ShellLog, so a test can compare the order of calls
 * across both; the tray, loop and login fakes keep counters or the last values they were given.
 * FakeApp owns these fakes and points an App at them: a test sets failure switches or readouts on
 * a fake, runs code against app, then reads what was recorded. Callbacks such as the navigation
 * guard, the descriptor handler and update tasks are stored, not run, so the test decides when
 * those events happen.
 */
#pragma once
// Stand-ins for the shell's window, tray and loop and for the facilities, recording what the
// program asked of them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app_handle.h"
#include "desktop/window_handlers.h"

namespace qm::test {

struct ShellLog {
    std::vector<std::string> calls;
};

class FakeWindow : public MainWindow {
public:
    FakeWindow(ShellLog& log, bool failing) : log_(log), failing_(failing) {}
    Status show() override { return record("show"); }
    Status unminimize() override { return record("unminimize"); }
    Status set_focus() override { return record("focus"); }
    // Sets the flag even when the window is failing, so FakeWindowHost::find stops returning it
    // either way. The object itself stays alive in the host, and its readout and flag can still be
    // inspected.
    Status destroy() override {
        destroyed = true;
        return record("destroy");
    }
    WindowReadout read() const override { return readout; }
    bool destroyed = false;
    WindowReadout readout;  // what reading the window gives

private:
    // Logs before choosing the result, so a failing window still shows which calls were tried and
    // in what order.
    Status record(const std::string& what) {
        log_.calls.push_back(what);
        return failing_ ? Status(Error("窗口操作失败")) : ok();
    }
    ShellLog& log_;
    bool failing_;
};

class FakeWindowHost : public WindowHost {
public:
    explicit FakeWindowHost(ShellLog& log) : log_(log) {}
    MainWindow* find(std::string_view label) override {
        return window && !window->destroyed && label == "main" ? window.get() : nullptr;
    }
    // The attempt is logged even when it fails, and a failure leaves the previous window, entry
    // and guard in place. Success frees the previous FakeWindow, so pointers to it must not be
    // used afterwards.
    Result<MainWindow*> create(const WindowEntry& entry, NavigationGuard guard) override {
        log_.calls.push_back("create " + entry.label + " " + entry.page);
        if (fail_create) return Error("窗口无法创建");
        created_entry = entry;
        navigation = std::move(guard);
        window = std::make_unique<FakeWindow>(log_, failing_windows);
        return static_cast<MainWindow*>(window.get());
    }

    std::unique_ptr<FakeWindow> window;
    WindowEntry created_entry;
    NavigationGuard navigation;
    bool fail_create = false;
    // Read when a window is created; changing it later does not affect a window that already
    // exists.
    bool failing_windows = false;

private:
    ShellLog& log_;
};

class FakeTray : public TrayHost {
public:
    // Keeps the spec on failure too, so a test can inspect what was asked for.
    Status build(TraySpec s) override {
        ++builds;
        spec = std::move(s);
        return fail ? Status(Error("托盘图标无法创建")) : ok();
    }
    TraySpec spec;
    int builds = 0;
    bool fail = false;
};

class FakeLoop : public EventLoop {
public:
    void watch_readable(int fd, std::function<void()> on_readable) override {
        watched_fd = fd;
        readable = std::move(on_readable);
    }
    // Returns as soon as during_run does, or at once when none is set, so it never blocks a test.
    void run() override {
        ++runs;
        if (during_run) during_run();
    }
    std::function<void()> during_run;  // what happens while the loop serves events
    int watched_fd = -1;
    std::function<void()> readable;
    int runs = 0;
};

class FakeStartAtLogin : public platform::StartAtLogin {
public:
    Status enable() override {
        ++enables;
        return fail_text.empty() ? ok() : Status(Error(fail_text));
    }
    Status disable() override {
        ++disables;
        return ok();
    }
    Result<bool> is_enabled() override { return enables > 0; }
    int enables = 0;
    int disables = 0;
    // Empty lets enable() succeed; other text becomes its error.
    std::string fail_text;
};

// Knows "echo" (answers its arguments) and counts every call it took.
class EchoDispatcher : public CommandDispatcher {
public:
    // Replies before returning. For other commands it returns false and leaves the reply uncalled.
    bool invoke(const std::string& command, const std::string& args, CommandReply reply) override {
        if (command != "echo") return false;
        ++calls;
        reply({true, args});
        return true;
    }
    int calls = 0;
};

// A context over an empty page table and without an icon.
inline std::shared_ptr<const AppContext> test_context() {
    static const std::shared_ptr<const AppContext> context = [] {
        auto assets = std::make_shared<const AssetProvider>(AssetTable{}, std::vector<std::string>{},
                                                            std::vector<std::pair<std::string, std::vector<std::string>>>{});
        return std::make_shared<const AppContext>(build_app_context(assets, {}).value());
    }();
    return context;
}

// An App on fakes: no display, no threads but the worker pool's.
struct FakeApp {
    // Declared before windows, which keeps a reference to it.
    ShellLog log;
    FakeWindowHost windows{log};
    FakeTray tray;
    FakeLoop loop;
    std::shared_ptr<FakeStartAtLogin> start_at_login = std::make_shared<FakeStartAtLogin>();
    std::vector<int> exits;
    int scheduler_starts = 0;
    std::vector<std::function<void()>> update_tasks;  // started, never run
    App app;

    // The app holds raw pointers to the members and the lambdas capture this, so a FakeApp must
    // stay at its address while app is in use.
    explicit FakeApp(std::shared_ptr<const AppContext> context = test_context()) {
        app.context = std::move(context);
        app.windows = &windows;
        app.tray = &tray;
        app.loop = &loop;
        app.start_at_login = start_at_login;
        app.pool = std::make_shared<platform::WorkerPool>();
        app.updates = std::make_shared<Updates>();
        auto update_app = std::make_shared<UpdateApp>();
        update_app->launch = [this](std::function<void()> task) {
            update_tasks.push_back(std::move(task));
            return ok();
        };
        app.update_app = update_app;
        // Returns to its caller, so code after an exit request keeps running in the test.
        app.end_process = [this](int code) { exits.push_back(code); };
        app.start_scheduler = [this](App&) {
            ++scheduler_starts;
            return ok();
        };
    }
};

}  // namespace qm::test
