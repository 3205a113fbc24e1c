/*
 * Holds the rules by which the shared update state changes. A snapshot compares the configured
 * server with the state's and, on a difference, resets the state and raises the generation, which
 * cuts off tasks begun for the old server. Background tasks write through update_if_current, which
 * loads the settings first and then compares server and generation under the lock, in the same
 * step as the change. `busy` and `can_install` are worked out on the copy handed out, not stored.
 */
#include "updates/update_state.h"

#include "common/server_address.h"
#include "common/version.h"
#include "service/service.h"
#include "store/settings.h"

namespace qm {

std::optional<std::string> configured_server_base(const std::filesystem::path& database) {
    auto settings = load_settings_view(database);
    if (!settings.ok()) return std::nullopt;
    auto base = normalize_server_url(settings->server_url);
    if (!base.ok()) return std::nullopt;
    return base->href();
}

bool reset_for_server(UpdateState& state, const std::string& base) {
    // A state with no server yet counts as changed, so the first snapshot with a readable address
    // also raises the generation.
    if (state.server && *state.server == base) return false;
    state.pending.reset();
    state.install_requested = false;
    state.server = base;
    return true;
}

void restart_status_for_server(UpdateState& state, const std::optional<PolicyVersions>& policy) {
    state.generation += 1;
    state.status = default_update_status();
    if (policy) apply_client_policy(state.status, policy->minimum_version, policy->latest_version);
}

UpdateStatus copy_update_status(const UpdateState& state, bool service_busy) {
    UpdateStatus copy = state.status;
    copy.busy = service_busy || is_working_state(copy.state);
    // Needs `busy` from the line above: a downloaded update is not installable while the service
    // is busy, though its state stays "downloaded".
    copy.can_install = !copy.busy && state.pending.has_value() &&
                       (copy.state == update_state::kAvailable || copy.state == update_state::kDownloaded);
    return copy;
}

UpdateStatus snapshot_update_status(Updates& updates, const Service& service) {
    const std::optional<std::string> base = configured_server_base(service.database_path());
    return updates.with_state([&](UpdateState& state) {
        // With unreadable settings `base` is empty and the state is left as it is, so a passing
        // read error does not discard a pending update.
        if (base && reset_for_server(state, *base))
            restart_status_for_server(state, updates.cached_policy(service.database_path(), *base));
        return copy_update_status(state, service.is_busy());
    });
}

bool update_if_current(Updates& updates, const std::filesystem::path& database, std::string_view base,
                       std::uint64_t generation, const std::function<void(UpdateState&)>& change) {
    const std::optional<std::string> configured = configured_server_base(database);
    if (!configured || *configured != base) return false;
    return updates.with_state([&](UpdateState& state) {
        // The state's server can lag behind the settings until a snapshot resets it, so both are
        // compared with the task's.
        if (!state.server || *state.server != base || state.generation != generation) return false;
        change(state);
        return true;
    });
}

namespace {

// An earlier update stays unless the policy's minimum rules it out.
bool keeps_pending(const UpdateState& state) {
    if (!state.pending) return false;
    if (!state.status.minimum_version) return true;
    const auto pending = parse_server_version(state.pending->update.version);
    const auto minimum = parse_server_version(*state.status.minimum_version);
    // An equal version is kept: with minimum 1.5.0, a pending 1.5.0 stays and 1.4.0 does not. A
    // version that does not parse counts as ruled out.
    return pending.ok() && minimum.ok() && !(*pending < *minimum);
}

}  // namespace

void record_update_failure(Updates& updates, const std::filesystem::path& database, std::string_view base,
                           std::uint64_t generation, std::string_view kind, std::string message) {
    update_if_current(updates, database, base, generation, [&](UpdateState& state) {
        if (!keeps_pending(state)) {
            set_update_failure(state.status, kind, std::move(message));
            return;
        }
        UpdateStatus& status = state.status;
        // Returning to one of these two states keeps the update installable, while `error_kind`
        // still tells the page what failed.
        status.state = state.pending->staged ? update_state::kDownloaded : update_state::kAvailable;
        status.latest_version = state.pending->update.version;
        status.error_kind = std::string(kind);
        status.message = std::move(message) + kKeptUpdateSuffix;
    });
}

bool mark_checked_today(Updates& updates) {
    return updates.with_state([](UpdateState& state) {
        // Test and change share one lock, so a check cannot start between them.
        if (state.status.state != update_state::kIdle) return false;
        state.status.state = update_state::kCheckedToday;
        state.status.message = kCheckedTodayMessage;
        return true;
    });
}

}  // namespace qm
