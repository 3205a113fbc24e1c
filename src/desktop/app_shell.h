#pragma once
// The small interfaces the program's start-up and handlers drive: the event loop, the window, the
// tray and the shell's run events. The desktop implements them with GTK and WebKit; tests bring
// fakes, so that every handler runs without a display.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "desktop/app_config.h"
#include "desktop/window_icon.h"

namespace qm {

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Calls `on_readable` on the loop's thread whenever `fd` can be read.
    virtual void watch_readable(int fd, std::function<void()> on_readable) = 0;
    // Serves events; in the program it never returns (the process ends inside it).
    virtual void run() = 0;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// One monitor of the display, in device pixels like everything else read of the window.
struct Monitor {
    std::optional<std::string> name;  // none: the system gives no model name
    Point position;
    Size size;
    Point work_position;  // the part that panels and docks leave free
    Size work_size;
    double scale_factor = 1.0;
};

// The desktop's theme settings, from which the window's light or dark theme follows.
struct ThemeSettings {
    bool prefer_dark = false;
    std::string name;
};

// What the page may read of its own window. Sizes and positions are in device pixels (logical
// ones times the scale factor); positions are on the screen.
struct WindowReadout {
    std::string title;
    Size inner_size, outer_size;  // the client area; with the frame
    Point inner_position, outer_position;
    double scale_factor = 1.0;
    bool fullscreen = false, minimized = false, maximized = false, focused = false;
    bool decorated = false, resizable = false, closable = false, visible = false;
    bool maximizable = false, minimizable = false, enabled = false, always_on_top = false;
    std::optional<ThemeSettings> theme;  // none: the desktop's settings cannot be read
    Point cursor_position;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> current_monitor, primary_monitor;  // indexes into `monitors`
    Point view_position;  // of the web view, in the window
    Size view_size;
};

// The one window with its web view.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual Status show() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status destroy() = 0;
    virtual WindowReadout read() const = 0;
};

enum class WindowEventKind { close_requested, other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

using NavigationGuard = std::function<bool(std::string_view target)>;

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // The live window with this label, or nullptr.
    virtual MainWindow* find(std::string_view label) = 0;
    // Creates and shows a window from `entry`; every navigation it attempts asks `guard` first.
    virtual Result<MainWindow*> create(const WindowEntry& entry, NavigationGuard guard) = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    bool operator==(const TrayMenuItem&) const = default;
};

struct TraySpec {
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    std::optional<WindowIcon> icon;
    std::function<void(const std::string& id)> on_menu_event;
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual Status build(TraySpec spec) = 0;
};

// An event of the shell's run loop. Only exit requests are looked at: one without a code comes
// when no window is left, one with a code from the quit item or an update restart.
struct RunEvent {
    enum class Kind { exit_requested, other };
    Kind kind = Kind::other;
    std::optional<int> code;
    bool exit_prevented = false;
    void prevent_exit() { exit_prevented = true; }
};

// The shell the application runs on: opened once the display is there.
class Shell {
public:
    virtual ~Shell() = default;
    virtual EventLoop& loop() = 0;
    virtual WindowHost& windows() = 0;
    virtual TrayHost& tray() = 0;
};

}  // namespace qm
