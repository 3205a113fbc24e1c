#pragma once
// The desktop shell on GTK 3, WebKitGTK 4.1 and Ayatana AppIndicator.

#include <memory>

#include "desktop/app_handle.h"
#include "desktop/gtk/indicator_tray.h"
#include "desktop/gtk/main_context.h"
#include "desktop/gtk/web_window.h"

namespace qm::gtk {

class GtkShell : public Shell {
public:
    explicit GtkShell(App& app) : windows_(app) {}
    EventLoop& loop() override { return loop_; }
    WindowHost& windows() override { return windows_; }
    TrayHost& tray() override { return tray_; }
    WebWindowHost& web_windows() { return windows_; }

private:
    GlibEventLoop loop_;
    WebWindowHost windows_;
    IndicatorTray tray_;
};

// Opens the display and registers the asset scheme; an error when no display can be opened.
Result<std::unique_ptr<GtkShell>> open_gtk_shell(App& app);

}  // namespace qm::gtk
