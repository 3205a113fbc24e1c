#include "desktop/tray_menu.h"

#include "desktop/window_handlers.h"
#include "service/scan_and_sync.h"
#include "service/upload_run.h"

namespace qm {
namespace {

// What a tray job that ended without a result leaves as the status text.
constexpr const char* kJobBrokeOff = "后台任务意外结束";

void start_tray_action(App& app, bool upload) {
    std::shared_ptr<Service> service = app.service;
    if (!service || !app.pool) return;
    auto clock = app.clock;
    SyncOptions sync = app.sync;
    Status started = app.pool->spawn([service, upload, clock, sync] { run_tray_action(*service, upload, clock(), sync); },
                                     [service] { service->set_status_text(kJobBrokeOff); });
    // No thread could take the job: the user sees why instead of the program ending.
    if (!started.ok()) service->set_status_text(started.error().message());
}

}  // namespace

const std::vector<TrayMenuRow>& tray_menu_rows() {
    static const std::vector<TrayMenuRow> rows = {
        {"show", "打开 Quillmarsh"},
        {"scan", "扫描提示词"},
        {"upload", "立即上传"},
        {"quit", "退出"},
    };
    return rows;
}

Result<TrayMenuItem> build_tray_menu_items(App&, const std::string& id, const std::string& label) {
    if (id.empty() || label.empty()) return Error("托盘菜单项无效");
    return TrayMenuItem{id, label, true};
}

void handle_tray_menu_event(App& app, const std::string& id) {
    if (id == "show") {
        show_main_window(app);
    } else if (id == "quit") {
        request_exit(app, 0);
    } else if (id == "scan") {
        start_tray_action(app, false);
    } else if (id == "upload") {
        start_tray_action(app, true);
    }
}

void run_tray_action(Service& service, bool upload, Instant now, const SyncOptions& sync) {
    // On success the operation has already put its outcome into the status text.
    if (upload) {
        auto runs = try_upload_now(service, now, sync);
        if (!runs.ok()) service.set_status_text(runs.error().message());
    } else {
        auto summary = scan_now(service, now, sync);
        if (!summary.ok()) service.set_status_text(summary.error().message());
    }
}

}  // namespace qm
