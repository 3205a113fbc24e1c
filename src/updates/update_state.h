#pragma once
// The one update state of the process: the status the page polls, the update found (and perhaps
// downloaded), the server it belongs to, and the generation that makes stale background results
// recognisable.
//
// Lock order: the Updates lock first, then (inside it, where a step must) the policy-text lock of
// Service; nothing takes them the other way round. Settings are loaded before the lock is taken.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "updates/release_info.h"
#include "updates/staged_package.h"
#include "updates/update_status.h"
#include "updates/updater_settings.h"

namespace qm {

class Service;

struct PendingUpdate {
    ReleaseInfo update;
    UpdaterSettings settings;  // how to download and install it
    std::string server_base;   // the normalised server address it came from
    std::optional<StagedPackage> staged;
};

struct UpdateState {
    UpdateStatus status = default_update_status();  // `busy` and `can_install` always false here
    std::optional<PendingUpdate> pending;
    std::optional<std::string> server;  // normalised server address
    std::uint64_t generation = 0;
    bool install_requested = false;
};

// The texts of a version policy the status shows.
struct PolicyVersions {
    std::string minimum_version;
    std::optional<std::string> latest_version;
};

// The cached policy of the archive at `database` for the server `base`, none when there is none
// (or it cannot be read). Called with the Updates lock held.
using CachedPolicyLookup =
    std::function<std::optional<PolicyVersions>(const std::filesystem::path& database, const std::string& base)>;

class Updates {
public:
    explicit Updates(CachedPolicyLookup cached_policy = {}) : cached_policy_(std::move(cached_policy)) {}
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    // Runs `change` on the state with the lock held, for as long as `change` runs.
    template <class F>
    decltype(auto) with_state(F&& change) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(change)(state_);
    }

    std::optional<PolicyVersions> cached_policy(const std::filesystem::path& database, const std::string& base) const {
        return cached_policy_ ? cached_policy_(database, base) : std::nullopt;
    }

    // Swapped to true by the first start-up check.
    std::atomic<bool>& startup_check_started() { return startup_check_started_; }

private:
    std::mutex mutex_;
    UpdateState state_;
    std::atomic<bool> startup_check_started_{false};
    CachedPolicyLookup cached_policy_;
};

// The configured server address of the archive, normalised; none when the settings cannot be
// read or the address does not normalise.
std::optional<std::string> configured_server_base(const std::filesystem::path& database);

// Under the lock. Whether `base` is another server than the state's; if so the pending update
// (and its staged file) is dropped, `install_requested` cleared and `base` stored.
bool reset_for_server(UpdateState& state, const std::string& base);

// Under the lock, after reset_for_server reported a change: raises the generation and replaces
// the status by the default one, with the policy applied when one is given.
void restart_status_for_server(UpdateState& state, const std::optional<PolicyVersions>& policy);

// A copy of the status with `busy` and `can_install` derived.
UpdateStatus copy_update_status(const UpdateState& state, bool service_busy);

// The status as a command answers it, after resetting the state when the configured server has
// changed (the policy cached for the new server then applies).
UpdateStatus snapshot_update_status(Updates& updates, const Service& service);

// The currency test: `change` runs (under the lock) only while the configured server, the
// state's server and the generation are still those of the task. Returns whether it ran.
bool update_if_current(Updates& updates, const std::filesystem::path& database, std::string_view base,
                       std::uint64_t generation, const std::function<void(UpdateState&)>& change);

// The failure of a current check, download or staging: an earlier update not below the minimum
// version stays ("downloaded" when staged, else "available") with the message and a suffix;
// otherwise the status becomes the failure. A stale task changes nothing.
void record_update_failure(Updates& updates, const std::filesystem::path& database, std::string_view base,
                           std::uint64_t generation, std::string_view kind, std::string message);

// "checked_today", from "idle" only (a check started meanwhile is not overwritten). Returns
// whether the state changed.
bool mark_checked_today(Updates& updates);

}  // namespace qm
