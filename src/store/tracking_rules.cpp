/*
 * Turns the enabled projects and conversations into scope entries, merges these into one rule per
 * kind and key, and converts a lookback in hours into a cutoff instant. An empty lookback means no
 * limit throughout.
 */
#include "store/tracking_rules.h"

#include <algorithm>

#include "store/normalize_path.h"

namespace qm {

std::vector<ScopeEntry> scope_entries(const Settings& settings) {
    std::vector<ScopeEntry> entries;
    for (const Project& p : settings.projects) {
        // The normalised path becomes the rule key, so spellings that normalise alike merge later.
        if (p.enabled) entries.push_back({kProjectKind, normalize_path(p.path), p.name, p.lookback_hours});
    }
    for (const Conversation& c : settings.conversations) {
        if (c.enabled) entries.push_back({kConversationKind, c.session_id, c.title, c.lookback_hours});
    }
    return entries;
}

TrackingRules tracking_rules(const Settings& settings) { return tracking_rules(scope_entries(settings)); }

TrackingRules tracking_rules(const std::vector<ScopeEntry>& entries) {
    TrackingRules rules;
    for (const ScopeEntry& e : entries) {
        RuleId id{std::string(e.kind), e.key};
        auto [it, inserted] = rules.try_emplace(id, TrackingRule{id.first, id.second, e.lookback});
        // A repeated key keeps the wider window: 24 and 72 hours give 72, and 24 with no limit
        // gives no limit.
        if (!inserted) it->second.lookback = wider_lookback(it->second.lookback, e.lookback);
    }
    return rules;
}

Lookback wider_lookback(Lookback a, Lookback b) {
    if (!a || !b) return std::nullopt;
    return std::max(*a, *b);
}

std::string lookback_text(Lookback lookback) { return lookback ? std::to_string(*lookback) : "all"; }

Instant cutoff_from_hours(Lookback lookback, Instant now) {
    if (!lookback) return Instant::earliest();
    // When the subtraction yields no instant, the cutoff falls back to the earliest one.
    return now.minus_hours(*lookback).value_or(Instant::earliest());
}

}  // namespace qm
