#pragma once
// The tray icon's menu and what its four items do.

#include <string>
#include <vector>

#include "common/error.h"
#include "desktop/app_handle.h"

namespace qm {

struct TrayMenuRow {
    const char* id;
    const char* label;
};

// The four items, in menu order.
const std::vector<TrayMenuRow>& tray_menu_rows();

// One enabled item without accelerator; an error when the id or the label is empty.
Result<TrayMenuItem> build_tray_menu_items(App& app, const std::string& id, const std::string& label);

// "show" shows the window, "quit" exits with 0, "scan" and "upload" start run_tray_action on the
// worker pool and return at once; any other id does nothing.
void handle_tray_menu_event(App& app, const std::string& id);

// The job behind "scan" (upload false) and "upload" (true); an error becomes the status text.
void run_tray_action(Service& service, bool upload, Instant now, const SyncOptions& sync = {});

}  // namespace qm
