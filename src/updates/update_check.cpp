#include "updates/update_check.h"

#include <utility>

#include "common/server_address.h"
#include "common/utf8.h"
#include "common/version.h"
#include "service/service.h"
#include "store/settings.h"
#include "updates/archived_policy.h"
#include "updates/auto_update.h"
#include "server/policy_cache.h"
#include "server/policy_fetch.h"
#include "updates/release_check.h"
#include "updates/update_address.h"
#include "updates/update_day.h"
#include "updates/update_error.h"

namespace qm {
namespace {

// The offered version must parse and must not lie below the minimum the server just stated.
bool meets_minimum(const ReleaseInfo& update, const ClientPolicy& policy) {
    const auto offered = parse_server_version(update.version);
    if (!offered.ok()) return false;
    const auto below = is_below_minimum(*offered, policy);
    return below.ok() && !*below;
}

void spawn_update_check(const UpdateHandles& handles, const Url& base, const Url& endpoint,
                        std::uint64_t generation) {
    const std::filesystem::path database = handles.service->database_path();
    const std::string base_text = base.href();
    launch_update_task(
        *handles.app, [handles, base, endpoint, generation] { check_update_task(handles, base, endpoint, generation); },
        [updates = handles.updates, database, base_text, generation] {
            record_update_failure(*updates, database, base_text, generation, update_error_kind::kPolicy,
                                  kReleaseInvalidMessage);
        });
}

}  // namespace

std::optional<std::string> cut_release_notes(const std::optional<std::string>& notes) {
    if (!notes) return std::nullopt;
    std::string cut;
    append_truncated(cut, *notes, kReleaseNotesChars);
    return cut;
}

Result<UpdateStatus> start_update_check(const UpdateHandles& handles) {
    Updates& updates = *handles.updates;
    Service& service = *handles.service;
    const std::filesystem::path& database = service.database_path();

    QM_TRY_ASSIGN(const Settings settings, load_settings_view(database));
    QM_TRY_ASSIGN(const Url base, normalize_server_url(settings.server_url));
    const std::string base_text = base.href();
    QM_TRY(write_update_day(database, base, handles.app->clock()));
    // Read before the lock is taken; applied only if the server turns out to have changed.
    const std::optional<PolicyVersions> cached = archived_policy(database, base);

    std::optional<UpdateStatus> working;
    std::uint64_t generation = 0;
    updates.with_state([&](UpdateState& state) {
        if (reset_for_server(state, base_text)) {
            restart_status_for_server(state, cached);
        } else if (is_working_state(state.status.state)) {
            working = copy_update_status(state, service.is_busy());
            return;
        }
        generation = ++state.generation;
        start_update_work(state.status, update_state::kChecking, kCheckingMessage);
    });
    if (working) return *working;

    if (!require_https_server(base_text).ok()) {
        record_update_failure(updates, database, base_text, generation, update_error_kind::kPolicy,
                              kCheckNeedsHttpsMessage);
        return snapshot_update_status(updates, service);
    }
    auto endpoint = release_endpoint(base);
    if (!endpoint.ok()) {
        record_update_failure(updates, database, base_text, generation, update_error_kind::kPolicy,
                              kReleaseInvalidMessage);
        return snapshot_update_status(updates, service);
    }

    UpdateStatus answer = snapshot_update_status(updates, service);
    spawn_update_check(handles, base, *endpoint, generation);
    return answer;
}

namespace {

// Whether an offered update was recorded.
bool check_for_update(const UpdateHandles& handles, const Url& base, const Url& endpoint, std::uint64_t generation) {
    Updates& updates = *handles.updates;
    Service& service = *handles.service;
    const UpdateApp& app = *handles.app;
    const std::filesystem::path database = service.database_path();
    const std::string base_text = base.href();

    auto policy = fetch_client_policy(base, app.policy_trust);
    if (!policy.ok()) {
        record_update_failure(updates, database, base_text, generation, update_error_kind::kPolicy,
                              kPolicyUnavailableMessage);
        return false;
    }
    // No cache text when it would be too large: then neither store gets it, but the status still shows it.
    auto cache = cached_policy_text(CachedPolicy{base_text, *policy});
    const bool current = update_if_current(updates, database, base_text, generation, [&](UpdateState& state) {
        // The Updates lock is held here; the policy-text lock is taken inside it, never the other way.
        if (cache.ok()) service.set_policy_text(*cache);
        apply_client_policy(state.status, policy->minimum_version, policy->latest_version);
    });
    if (!current) return false;
    if (cache.ok()) {
        launch_update_task(
            app, [database, base, text = *cache] { store_cached_policy(database, base, text); }, [] {});
    }

    // No package could ever be verified: say so now rather than download one that must be refused.
    if (app.updater.public_key.empty()) {
        record_update_failure(updates, database, base_text, generation, update_error_kind::kUnsupported,
                              kNoUpdateKeyMessage);
        return false;
    }
    auto offered = check_release(endpoint.href(), app.updater);
    if (!offered.ok()) {
        const UpdateErrorReport report =
            classify_update_error(offered.error(), update_error_kind::kPolicy, kReleaseInvalidMessage);
        record_update_failure(updates, database, base_text, generation, report.kind, report.message);
        return false;
    }
    if (!offered->has_value()) {
        const bool required = update_required(*policy);
        update_if_current(updates, database, base_text, generation, [&](UpdateState& state) {
            state.pending.reset();
            state.status.state = update_state::kUpToDate;
            state.status.message = required ? kRequiredButNoPackageMessage : kUpToDateMessage;
        });
        return false;
    }

    ReleaseInfo update = std::move(**offered);
    if (!meets_minimum(update, *policy)) {
        record_update_failure(updates, database, base_text, generation, update_error_kind::kPolicy,
                              kBelowMinimumMessage);
        return false;
    }
    auto package = package_address_in(base, update.url);
    if (!package.ok()) {
        record_update_failure(updates, database, base_text, generation, update_error_kind::kPolicy,
                              package.error().message());
        return false;
    }
    // The download fetches exactly the address the rule accepted.
    update.url = package->href();
    update.notes = cut_release_notes(update.notes);
    return record_available_update(updates, database, base_text, generation, std::move(update), app.updater);
}

}  // namespace

void check_update_task(const UpdateHandles& handles, const Url& base, const Url& endpoint, std::uint64_t generation) {
    // A recorded update moves on (a download when automatic installation is on) without waiting for
    // the scheduler; the driver's error is the scheduler's to report, not this task's. A stale or
    // failed check leaves the next step to the scheduler.
    if (check_for_update(handles, base, endpoint, generation)) (void)run_auto_update(handles);
}

bool record_available_update(Updates& updates, const std::filesystem::path& database, const std::string& base,
                             std::uint64_t generation, ReleaseInfo update, const UpdaterSettings& settings) {
    return update_if_current(updates, database, base, generation, [&](UpdateState& state) {
        UpdateStatus& status = state.status;
        status.state = update_state::kAvailable;
        status.latest_version = update.version;
        status.notes = update.notes;
        status.message = kAvailableMessage;
        state.pending = PendingUpdate{std::move(update), settings, base, std::nullopt};
    });
}

}  // namespace qm
