/*
 * Decides on each call which single step of an update comes next: check, download, install or
 * nothing. run_auto_update gathers the settings, the status, the stored check day and any pending
 * version, then goes through its conditions in order and stops at the first that applies. The
 * startup and scheduled entry points both run it and differ in where a failure is shown: in the
 * update state or in the service's status text.
 */
#include "updates/auto_update.h"

#include "common/server_address.h"
#include "common/version.h"
#include "service/service.h"
#include "store/settings.h"
#include "updates/installed_release.h"
#include "updates/update_check.h"
#include "updates/update_day.h"
#include "updates/update_download.h"
#include "updates/update_install.h"
#include "updates/update_state.h"

namespace qm {
namespace {

// A latest version above ours, known while nothing was checked yet (say from the cached policy).
bool newer_version_known(const UpdateStatus& status) {
    // Only the idle state counts, and a version that does not parse or equals our own is not
    // newer.
    if (status.state != update_state::kIdle || !status.latest_version) return false;
    const auto latest = parse_server_version(*status.latest_version);
    return latest.ok() && *latest > program_version();
}

}  // namespace

Status run_auto_update(const UpdateHandles& handles) {
    Updates& updates = *handles.updates;
    Service& service = *handles.service;
    const std::filesystem::path& database = service.database_path();

    QM_TRY_ASSIGN(const Settings settings, load_settings_view(database));
    QM_TRY_ASSIGN(const Url base, normalize_server_url(settings.server_url));
    const UpdateStatus status = snapshot_update_status(updates, service);
    const Instant now = handles.app->clock();
    QM_TRY_ASSIGN(const std::optional<std::string> last_day, read_update_day(database, base));
    bool install_requested = false;
    std::optional<std::string> offered;
    updates.with_state([&](UpdateState& state) {
        install_requested = state.install_requested;
        if (state.pending) offered = state.pending->update.version;
    });
    const bool busy = service.is_busy();
    const bool sync_requested = service.sync_requested();

    if (is_working_state(status.state)) return ok();
    // A check stored for today normally ends checking until the day changes; a newer version known
    // while still idle overrides that.
    const bool done_today = last_day && *last_day == update_day_text(now) && !newer_version_known(status);
    if (!done_today) {
        // The day is written before the check starts, so a check that fails later still counts as
        // today's, and if the writing fails no check starts.
        QM_TRY(write_update_day(database, base, now));
        QM_TRY(start_update_check(handles));
        return ok();
    }
    // Until the scheduler's next pass after a start or a settings save, only checks run.
    if (sync_requested) {
        if (status.state == update_state::kIdle) mark_checked_today(updates);
        return ok();
    }
    if (status.state == update_state::kIdle) {
        mark_checked_today(updates);
        return ok();
    }
    const bool downloaded = status.state == update_state::kDownloaded;
    const bool available = status.state == update_state::kAvailable;
    if (!(downloaded || available) || !offered) return ok();
    // A release installed before that did not take is left to the user.
    if (!install_requested) {
        QM_TRY_ASSIGN(const std::optional<std::string> installed, installed_release(database));
        if (repeats_installation(installed, *offered)) return ok();
    }
    // A busy service holds back only the install, and a later call decides again. An install
    // request replaces the automatic setting here, but not in the download branch.
    if (downloaded && (settings.auto_install_updates || install_requested) && !busy) {
        (void)try_install_update(handles, install_requested);
    } else if (available && settings.auto_install_updates) {
        (void)start_update_download(handles, false);
    }
    return ok();
}

namespace {

// Only an idle state is overwritten, so a failure here cannot hide a result or a running step
// already recorded.
void startup_check_failed(Updates& updates) {
    updates.with_state([](UpdateState& state) {
        if (state.status.state == update_state::kIdle)
            set_update_failure(state.status, update_error_kind::kPolicy, kStartupCheckFailedMessage);
    });
}

}  // namespace

void run_startup_update_check(const UpdateHandles& handles) {
    if (!run_auto_update(handles).ok()) startup_check_failed(*handles.updates);
}

bool start_startup_update_check(const UpdateHandles& handles) {
    // exchange returns the old value, so of several callers at once only the first launches the
    // task.
    if (handles.updates->startup_check_started().exchange(true)) return false;
    launch_update_task(
        *handles.app, [handles] { run_startup_update_check(handles); },
        [updates = handles.updates] { startup_check_failed(*updates); });
    return true;
}

void run_scheduled_auto_update(const UpdateHandles& handles) {
    Status done = run_auto_update(handles);
    if (!done.ok())
        handles.service->set_status_text("更新检查暂未完成：" + done.error().message() + "；本机采集继续运行");
}

std::function<void()> auto_update_after_pass(UpdateHandles handles) {
    return [handles = std::move(handles)] { run_scheduled_auto_update(handles); };
}

}  // namespace qm
