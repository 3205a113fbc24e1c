/*
 * Turns an available update into a staged one in two halves. The caller's half checks the
 * settings, takes the pending update out of the shared state and hands it to a task. The task's
 * half downloads, verifies and stages without holding the state lock, then puts the update back
 * through update_if_current. Progress, failure and result all carry the generation noted at the
 * take, so a newer check makes them void.
 */
#include "updates/update_download.h"

#include <limits>
#include <memory>
#include <utility>

#include "service/service.h"
#include "store/settings.h"
#include "updates/auto_update.h"
#include "updates/package_download.h"
#include "updates/package_install.h"
#include "updates/package_staging.h"
#include "updates/update_address.h"
#include "updates/update_error.h"

namespace qm {
namespace {

// Tests against the room left, since a + b could already have wrapped: with a five below the
// maximum and b = 10, 10 > 5 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void download_and_stage(const UpdateHandles& handles, PendingUpdate update, std::uint64_t generation) {
    Updates& updates = *handles.updates;
    const std::filesystem::path database = handles.service->database_path();
    const std::string& base = update.server_base;

    auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // `received` is added as an increment: reports of 1000 and then 500 show 1500. A stale
        // task's reports are dropped, but the download itself runs on.
        update_if_current(updates, database, base, generation, [&](UpdateState& state) {
            state.status.downloaded_bytes = saturating_add(state.status.downloaded_bytes, received);
            state.status.total_bytes = total;
        });
    };
    auto bytes = download_package(update.update.url, progress, update.settings);
    // Nothing is written anywhere before the signature holds.
    Status verified = bytes.ok() ? verify_package(update.update, *bytes, update.settings) : Status(bytes.error());
    if (!verified.ok()) {
        const UpdateErrorReport report =
            classify_update_error(verified.error(), update_error_kind::kInstall, kDownloadFailedMessage);
        // The update was taken out of the state at the start, so for a current task no earlier one
        // is kept and the status becomes the failure.
        record_update_failure(updates, database, base, generation, report.kind, report.message);
        return;
    }

    auto staged = stage_update_package(*bytes, handles.app->staging_folder);
    // The staged file now holds the package. clear() alone would keep the buffer's capacity, hence
    // the request to shrink it.
    bytes->clear();
    bytes->shrink_to_fit();
    if (!staged.ok()) {
        record_update_failure(updates, database, base, generation, update_error_kind::kInstall,
                              kStagingFailedMessage);
        return;
    }
    update.staged = std::move(staged).value();
    // When no longer current, the staged file goes with `update` at the end of this step.
    update_if_current(updates, database, base, generation, [&](UpdateState& state) {
        // `base` refers into `update`, so the move must wait until here, after update_if_current
        // has finished comparing the addresses.
        state.pending = std::move(update);
        state.status.state = update_state::kDownloaded;
        state.status.message = kDownloadedMessage;
    });
}

}  // namespace

Result<UpdateStatus> start_update_download(const UpdateHandles& handles, bool install_requested) {
    Updates& updates = *handles.updates;
    Service& service = *handles.service;
    QM_TRY_ASSIGN(const Settings settings, load_settings_view(service.database_path()));
    QM_TRY_ASSIGN(const Url base, require_https_server(settings.server_url));
    const std::string base_text = base.href();

    std::uint64_t generation = 0;
    auto taken = updates.with_state([&](UpdateState& state) -> Result<PendingUpdate> {
        if (state.status.state != update_state::kAvailable || !state.pending) return Error(kCheckFirstMessage);
        PendingUpdate pending = std::move(*state.pending);
        state.pending.reset();
        // A pending update of another server is released here (the state stays "available" without one).
        if (pending.server_base != base_text) return Error(kServerChangedMessage);
        state.install_requested = install_requested;
        start_update_work(state.status, update_state::kDownloading, kDownloadingMessage);
        // Read under the same lock as the take, so no check can raise it in between.
        generation = state.generation;
        return pending;
    });
    if (!taken.ok()) return taken.error();

    // Taken before the launch, so that the answer does not depend on how far the task has got.
    UpdateStatus answer = snapshot_update_status(updates, service);
    auto update = std::make_shared<PendingUpdate>(std::move(taken).value());
    const std::filesystem::path database = service.database_path();
    launch_update_task(
        *handles.app, [handles, update, generation] { download_update_task(handles, std::move(*update), generation); },
        [updates = handles.updates, database, base_text, generation] {
            record_update_failure(*updates, database, base_text, generation, update_error_kind::kInstall,
                                  kDownloadFailedMessage);
        });
    return answer;
}

void download_update_task(const UpdateHandles& handles, PendingUpdate update, std::uint64_t generation) {
    // Must finish before the driver runs, because the driver looks for the staged update in the
    // state. The driver also runs after a failed download.
    download_and_stage(handles, std::move(update), generation);
    // Installs at once when that is allowed and nothing else runs; the error is not this task's.
    (void)run_auto_update(handles);
}

}  // namespace qm
