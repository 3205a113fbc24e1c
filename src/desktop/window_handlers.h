#pragma once
// The window comes and goes: closing destroys it, the tray's show item and a second launch bring
// it back, and the process keeps running without it until the quit item.

#include <optional>
#include <string>
#include <vector>

#include "desktop/app_handle.h"

namespace qm {

inline constexpr const char* kMainWindowLabel = "main";

// A close request is refused and the window destroyed instead; other events are ignored.
void handle_window_event(App& app, MainWindow& window, WindowEvent& event);

// Shows, restores and focuses the window, creating it from the configuration's window entry when
// none exists. Every failure is dropped.
void show_main_window(App& app);

// A second launch hands over its arguments and working folder; they are ignored.
void handle_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& working_folder);

// An exit request without a code (no window left) is prevented; everything else passes.
void on_run_event(RunEvent& event);

// Asks the shell to exit: the request goes through on_run_event and, when not prevented, ends
// the process with the code (0 when none).
void request_exit(App& app, std::optional<int> code);

}  // namespace qm
