#pragma once
// The enabled settings entries as tracking rules, and where a look-back window starts.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/instant.h"
#include "store/settings.h"

namespace qm {

inline constexpr std::string_view kProjectKind = "project";
inline constexpr std::string_view kConversationKind = "conversation";

struct TrackingRule {
    std::string kind;      // kProjectKind or kConversationKind
    std::string rule_key;  // normalize_path of a project's path, or a conversation's session id
    Lookback lookback;
    bool operator==(const TrackingRule&) const = default;
};

// (kind, rule_key). std::string compares as unsigned bytes, so the map is in byte order.
using RuleId = std::pair<std::string, std::string>;
using TrackingRules = std::map<RuleId, TrackingRule>;

// One enabled entry with its key worked out once, so that all steps of one operation agree on it
// even when the folder appears or vanishes meanwhile. Projects first, each list in its order.
struct ScopeEntry {
    std::string_view kind;
    std::string key;
    std::string label;  // the project's name or the conversation's title
    Lookback lookback;
};
std::vector<ScopeEntry> scope_entries(const Settings& settings);

// A repeated (kind, rule_key) keeps the wider look-back.
TrackingRules tracking_rules(const Settings& settings);
TrackingRules tracking_rules(const std::vector<ScopeEntry>& entries);

// All history when either is all history, else the larger number of hours.
Lookback wider_lookback(Lookback a, Lookback b);

// The look-back as stored in collection_windows.hours: "all", or decimal digits.
std::string lookback_text(Lookback lookback);

// now minus the look-back; all history (Instant::earliest) for none or when that leaves the range.
Instant cutoff_from_hours(Lookback lookback, Instant now);

}  // namespace qm
