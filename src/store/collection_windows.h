#pragma once
// Collection windows: one persistent start per (target, rule), and the effective cutoff of every rule.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/instant.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/tracking_rules.h"

namespace qm {

// A row of collection_windows.
struct CollectionWindow {
    std::string target;
    std::string kind;
    std::string rule_key;
    std::string hours;  // lookback_text
    std::int64_t cutoff_ms = 0;
    bool operator==(const CollectionWindow&) const = default;
};

struct CollectionCutoffs {
    std::map<std::string, Instant, std::less<>> projects;       // project key → cutoff
    std::map<std::string, Instant, std::less<>> conversations;  // session id → cutoff
};

// Every window of `target`, ordered by (kind, rule_key).
Result<std::vector<CollectionWindow>> collection_windows_of(Store& store, std::string_view target);

// For every enabled entry the earlier of now minus its look-back and the stored start of its
// window, when that window still has the rule's look-back. A stored start outside the instant
// range fails with "本机采集起点无效".
Result<CollectionCutoffs> collection_cutoffs(Store& store, const Settings& settings, Instant now);
Result<CollectionCutoffs> collection_cutoffs(Store& store, std::string_view target,
                                             const std::vector<ScopeEntry>& entries, Instant now);

// The earlier of the project's and the conversation's cutoff, whichever are tracked; none when
// neither is. A key left out (nullopt) is not looked up.
std::optional<Instant> rule_cutoff_for(const CollectionCutoffs& cutoffs, std::optional<std::string_view> project_key,
                                       std::optional<std::string_view> session_id);

// Creates a window for every new rule (starting now minus its look-back), restarts one whose
// look-back changed, keeps the start of the others and drops the windows of vanished rules; only
// the current target's windows are touched. One transaction.
Status reconcile_windows(Store& store, const Settings& settings, Instant now);
// The same steps inside a transaction the caller holds.
Status reconcile_windows_in_transaction(Store& store, const Settings& settings, Instant now);

}  // namespace qm
