/*
 * Brings an `App` that already has its facilities and shell to a running state. `setup_app`
 * prepares the archive, creates the Service on its path, builds the commands from shared handles,
 * then starts the update check, the tray, the window and finally the scheduler. An error from a
 * required step ends the setup at once, while a failed start-at-login registration only changes
 * the status text.
 */
#include "desktop/setup_app.h"

#include <algorithm>

#include "desktop/app_identity.h"
#include "desktop/prepare_archive.h"
#include "desktop/tray_menu.h"
#include "desktop/window_handlers.h"
#include "platform/threads.h"
#include "scheduler/scheduler_jobs.h"
#include "store/collection_windows_migration.h"
#include "store/settings.h"
#include "store/settings_validation.h"
#include "updates/auto_update.h"

namespace qm {
namespace {

// Re-derives the two start flags of stored settings and runs the collection-window migration.
Status refresh_stored_settings(App& app, Store& store) {
    // Without a stored "config" row there is nothing to refresh, and none is written.
    QM_TRY_ASSIGN(std::optional<std::string> stored, meta_get(store, "config"));
    if (!stored) return ok();
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    QM_TRY(migrate_collection_windows(store, settings, app.clock()));
    // Both flags follow readiness and overwrite what was stored: settings that are not ready turn
    // both off, even if they were on.
    settings.auto_upload = settings.start_at_login = is_collection_ready(settings);
    return save_settings_json(store, settings);
}

// Enables the entry when collection is ready; never disables it here. A failure does not stop the
// start: the status text tells it.
void register_start_at_login(App& app, const Settings& view) {
    // Runs after the Service exists, because a failure is reported through its status text.
    if (!view.auto_upload || !app.start_at_login) return;
    Status enabled = app.start_at_login->enable();
    if (!enabled.ok()) app.service->set_status_text(kStartAtLoginFailedPrefix + enabled.error().message());
}

UpdateHandles update_handles(const App& app) { return UpdateHandles{app.updates, app.update_app, app.service}; }

}  // namespace

bool has_background_flag(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), kBackgroundFlag) != arguments.end();
}

Status setup_app(App& app) {
    std::filesystem::path database_path;
    {
        QM_TRY_ASSIGN(PreparedArchive prepared, prepare_archive());
        database_path = prepared.database_path;
        QM_TRY(refresh_stored_settings(app, prepared.store));
    }  // the store closes here, before the Service exists

    app.service = std::make_shared<Service>(database_path);
    // The commands get copies of the App's shared handles, so everything copied here must be set
    // on `app` before this point.
    if (app.make_commands) {
        CommandHandles handles;
        handles.service = app.service;
        handles.updates = app.updates;
        handles.update_app = app.update_app;
        handles.pool = app.pool;
        handles.start_at_login = app.start_at_login;
        handles.link_opener = app.link_opener;
        handles.clock = app.clock;
        handles.sync = app.sync;
        app.commands = app.make_commands(std::move(handles));
    }

    // Read again from the database so that the flags just saved by `refresh_stored_settings` are
    // the ones used.
    QM_TRY_ASSIGN(Settings view, load_settings_view(database_path));
    register_start_at_login(app, view);

    if (app.updates && app.update_app) start_startup_update_check(update_handles(app));

    TraySpec tray;
    for (const TrayMenuRow& row : tray_menu_rows()) {
        // One row that cannot be built fails the whole setup, before the tray is made.
        QM_TRY_ASSIGN(TrayMenuItem item, build_tray_menu_items(app, row.id, row.label));
        tray.menu.push_back(std::move(item));
    }
    tray.tooltip = kWindowTitle;
    if (app.context) tray.icon = app.context->default_window_icon;
    // The handler keeps a reference to `app`, which must outlive the tray.
    tray.on_menu_event = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
    if (app.tray == nullptr) return Error("托盘图标无法创建");
    QM_TRY(app.tray->build(std::move(tray)));

    // A start with the flag leaves the window unshown; the tray and the scheduler are set up
    // either way.
    if (!has_background_flag(app.arguments)) show_main_window(app);

    if (!app.start_scheduler) return Error("后台调度无法启动");
    return app.start_scheduler(app);
}

Status start_scheduler_thread(App& app) {
    // The thread is detached, so it captures copies instead of `app`. The shared pointer keeps the
    // Service alive for as long as the scheduler runs.
    std::shared_ptr<Service> service = app.service;
    UpdateHandles handles = update_handles(app);
    SyncOptions sync = app.sync;
    Status started = platform::start_detached_thread("quillmarsh-schedule", [service, handles, sync] {
        run_scheduler(*service, product_scheduler_jobs(auto_update_after_pass(handles), sync));
    });
    if (!started.ok()) return Error::wrap("后台调度无法启动", started.error());
    return ok();
}

}  // namespace qm
