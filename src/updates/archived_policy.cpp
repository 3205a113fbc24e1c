/*
 * Reads the server policy cached in the archive, keeps only its minimum and latest versions, and
 * supplies that to Updates as a lookup function.
 */
#include "updates/archived_policy.h"

#include "server/policy_cache.h"

namespace qm {

std::optional<PolicyVersions> archived_policy(const std::filesystem::path& database, const Url& base) {
    auto text = read_cached_policy_text(database);
    if (!text.ok()) return std::nullopt;
    auto policy = parse_cached_policy(*text, base);
    if (!policy) return std::nullopt;
    return PolicyVersions{std::move(policy->minimum_version), std::move(policy->latest_version)};
}

CachedPolicyLookup archived_policy_lookup() {
    return [](const std::filesystem::path& database, const std::string& base) -> std::optional<PolicyVersions> {
        // An address that does not parse gives the same none as a missing or unreadable policy, so
        // callers need no separate error path.
        auto url = parse_url(base);
        if (!url.ok()) return std::nullopt;
        return archived_policy(database, *url);
    };
}

std::shared_ptr<Updates> make_updates() { return std::make_shared<Updates>(archived_policy_lookup()); }

}  // namespace qm
