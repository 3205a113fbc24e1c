/*
 * Closes, reopens and ends the desktop shell while keeping window and process lifetimes apart. A
 * close request destroys the window, and show_main_window later finds or recreates it. Exits run
 * through on_run_event, whose verdict request_exit obeys.
 */
#include "desktop/window_handlers.h"

#include "desktop/navigation.h"

namespace qm {

void handle_window_event(App&, MainWindow& window, WindowEvent& event) {
    if (event.kind != WindowEventKind::close_requested) return;
    event.prevent_close();
    (void)window.destroy();
}

void show_main_window(App& app) {
    if (app.windows == nullptr) return;
    if (MainWindow* window = app.windows->find(kMainWindowLabel)) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
        return;
    }
    // Only the first configured window entry is ever created here.
    if (!app.context || app.context->config.windows.empty()) return;
    auto created = app.windows->create(app.context->config.windows.front(), guard_navigation);
    if (created.ok() && *created != nullptr) (void)(*created)->set_focus();
}

void handle_second_instance(App& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

void on_run_event(RunEvent& event) {
    // Tests whether a code is present, not its value: request_exit(app, 0) passes, while
    // std::nullopt is prevented.
    if (event.kind == RunEvent::Kind::exit_requested && !event.code) event.prevent_exit();
}

void request_exit(App& app, std::optional<int> code) {
    RunEvent event;
    event.kind = RunEvent::Kind::exit_requested;
    event.code = code;
    on_run_event(event);
    if (!event.exit_prevented && app.end_process) app.end_process(code.value_or(0));
}

}  // namespace qm
