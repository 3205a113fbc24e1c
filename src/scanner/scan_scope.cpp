/*
 * Writes the sanitiser version, the cutoffs and the scope entries as one canonical text and hashes
 * it, so that two scans can compare their scopes by digest. The helpers append to one shared
 * string, and the order of their calls is part of the format. A different byte anywhere in it
 * gives another digest, on which apply_scope deletes the stored cursors.
 */
#include "scanner/scan_scope.h"

#include <algorithm>
#include <vector>

#include "common/digest.h"
#include "common/json_write.h"
#include "common/time_text.h"
#include "store/tracking_rules.h"

namespace qm {
namespace {

void append_cutoff_map(const std::map<std::string, Instant, std::less<>>& map, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [key, cutoff] : map) {  // std::string orders as unsigned bytes
        if (!first) out += ',';
        first = false;
        out += json::json_quote(key);
        out += ':';
        out += json::json_quote(scope_instant_text(cutoff));
    }
    out += '}';
}

struct ScopeItem {
    // A view, not a copy: the text behind the entry must outlive the item.
    std::string_view key;
    Lookback lookback;
};

bool item_less(const ScopeItem& a, const ScopeItem& b) {
    if (a.key != b.key) return a.key < b.key;  // byte order; a prefix sorts first
    // Without this test a null look-back and one of 0 hours would compare equal through
    // value_or(0); with it null, 0, 24 sort in that order.
    if (a.lookback.has_value() != b.lookback.has_value()) return !a.lookback.has_value();
    return a.lookback.value_or(0) < b.lookback.value_or(0);
}

void append_items(const std::vector<ScopeEntry>& entries, std::string_view kind, std::string& out) {
    std::vector<ScopeItem> items;
    for (const ScopeEntry& e : entries) {
        if (e.kind == kind) items.push_back({e.key, e.lookback});
    }
    // Sorting keeps the order in which the entries arrive out of the digest.
    std::stable_sort(items.begin(), items.end(), item_less);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        out += json::json_quote(items[i].key);
        out += ',';
        out += items[i].lookback ? std::to_string(*items[i].lookback) : "null";
        out += ']';
    }
    out += ']';
}

}  // namespace

std::string scope_instant_text(Instant t) {
    std::string text = rfc3339_millis(t);
    // A time ending in "05.000Z" becomes "05Z", while "05.120Z" keeps its three digits.
    if (text.ends_with(".000Z")) text.replace(text.size() - 5, 5, "Z");
    return text;
}

void scope_json(const CollectionCutoffs& cutoffs, std::string& out) {
    out += "{\"projects\":";
    append_cutoff_map(cutoffs.projects, out);
    out += ",\"conversations\":";
    append_cutoff_map(cutoffs.conversations, out);
    out += '}';
}

std::string scan_scope_text(const Settings& settings, const CollectionCutoffs& cutoffs,
                            std::string_view sanitizer_version) {
    const std::vector<ScopeEntry> entries = scope_entries(settings);
    std::string out = "[";
    out += json::json_quote(sanitizer_version);
    out += ',';
    scope_json(cutoffs, out);
    out += ',';
    append_items(entries, kProjectKind, out);
    out += ',';
    append_items(entries, kConversationKind, out);
    out += ']';
    return out;
}

std::string scan_scope_digest(const Settings& settings, const CollectionCutoffs& cutoffs) {
    return sha256_hex(scan_scope_text(settings, cutoffs));
}

}  // namespace qm
