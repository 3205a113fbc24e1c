#pragma once
// WebKit automation for the end-to-end test build: WebKitWebDriver, connected to the inspector
// address that WebKit reads from WEBKIT_INSPECTOR_SERVER, drives the program's own window.

#include "desktop/app_handle.h"
#include "desktop/gtk/gtk_shell.h"

namespace qm::e2e {

// Allows automation sessions on WebKit's default context and makes every window's view one that
// automation drives. A session's request for a browsing context shows the program's window
// (made from the configuration when none exists, as the tray's show item would) and hands over
// its view. Both objects must outlive the event loop.
void allow_automation(App& app, gtk::GtkShell& shell);

}  // namespace qm::e2e
