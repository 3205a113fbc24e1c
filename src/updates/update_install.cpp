#include "updates/update_install.h"

#include <memory>
#include <utility>

#include "store/settings.h"
#include "store/store.h"
#include "updates/installed_release.h"
#include "updates/package_install.h"
#include "updates/package_staging.h"
#include "updates/update_address.h"
#include "updates/update_download.h"

namespace qm {
namespace {

// Automatic installation as stored (the driver's call only).
Result<bool> auto_install_enabled(const std::filesystem::path& database) {
    QM_TRY_ASSIGN(Store store, open_store(database));
    QM_TRY_ASSIGN(const Settings settings, load_settings(store));
    return settings.auto_install_updates;
}

void fail_installation(Updates& updates) {
    updates.with_state([](UpdateState& state) {
        state.pending.reset();
        set_update_failure(state.status, update_error_kind::kInstall, kInstallFailedMessage);
    });
}

// What the install task owns: the update taken from the state and the busy flag.
struct InstallJob {
    PendingUpdate update;
    BusyGuard busy;
};

}  // namespace

Result<UpdateStatus> try_install_update(const UpdateHandles& handles, bool explicit_request) {
    Updates& updates = *handles.updates;
    Service& service = *handles.service;
    QM_TRY_ASSIGN(BusyGuard busy, service.try_begin_busy());
    if (!explicit_request) {
        QM_TRY_ASSIGN(const bool enabled, auto_install_enabled(service.database_path()));
        if (!enabled) {
            busy.release();
            return snapshot_update_status(updates, service);
        }
    }
    QM_TRY_ASSIGN(const Settings settings, load_settings_view(service.database_path()));
    QM_TRY_ASSIGN(const Url base, require_https_server(settings.server_url));
    const std::string base_text = base.href();

    auto taken = updates.with_state([&](UpdateState& state) -> Result<PendingUpdate> {
        if (state.status.state != update_state::kDownloaded) return Error(kNotDownloadedMessage);
        if (!state.pending) return Error(kCheckAgainMessage);
        PendingUpdate pending = std::move(*state.pending);
        state.pending.reset();
        // Both refusals release the taken update, deleting its staged file.
        if (pending.server_base != base_text) return Error(kServerChangedMessage);
        std::error_code ec;
        if (!pending.staged || !std::filesystem::is_regular_file(pending.staged->path(), ec))
            return Error(kStagedMissingMessage);
        state.status.state = update_state::kInstalling;
        state.status.message = kInstallingMessage;
        return pending;
    });
    if (!taken.ok()) return taken.error();  // the busy flag goes with `busy`

    UpdateStatus answer = snapshot_update_status(updates, service);
    auto job = std::make_shared<InstallJob>(InstallJob{std::move(taken).value(), std::move(busy)});
    launch_update_task(
        *handles.app, [handles, job] { install_update_task(handles, std::move(job->update), std::move(job->busy)); },
        [updates = handles.updates, job] {
            fail_installation(*updates);
            job->busy.release();
        });
    return answer;
}

Status install_staged_package(const UpdateHandles& handles, PendingUpdate update) {
    const UpdateApp& app = *handles.app;
    if (!update.staged) return Error(kStagedMissingMessage);
    QM_TRY_ASSIGN(const std::string bytes, read_staged_package(*update.staged));
    // The bytes are in memory now; a restart would leave the file behind for good.
    update.staged.reset();
    // Taken before the executable is replaced, while the running image still has its own name.
    QM_TRY_ASSIGN(const platform::RestartCommand program, app.program());
    // Verifies these very bytes again before anything is replaced. Once the new executable is in
    // place the release is remembered, so that the driver does not install it again should the
    // restarted program not report its version; the restart goes ahead even if that fails.
    const std::filesystem::path database = handles.service->database_path();
    const std::string version = update.update.version;
    return install_and_restart(
        update.update, bytes, update.settings, program,
        [&] {
            (void)remember_installed_release(database, version);
            mark_update_ready(*handles.updates);
        },
        app.restart);
}

void install_update_task(const UpdateHandles& handles, PendingUpdate update, BusyGuard busy) {
    if (install_staged_package(handles, std::move(update)).ok()) return;  // only a test's stand-in returns here
    fail_installation(*handles.updates);
    busy.release();
}

void mark_update_ready(Updates& updates) {
    updates.with_state([](UpdateState& state) {
        state.status.state = update_state::kReady;
        state.status.message = kReadyMessage;
    });
}

}  // namespace qm
