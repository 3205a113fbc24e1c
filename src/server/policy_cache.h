#pragma once
// The last accepted version policy of a server, kept as one compact JSON text (the cache text):
// {"base":"<server base>","policy":{"minimum_version":"...","latest_version":...}}. It is held in
// memory by Service and in the archive under the meta key `desktop_update_policy`; it only applies
// while its base is the configured server's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/url.h"
#include "server/client_policy.h"

namespace qm {

inline constexpr std::string_view kPolicyMetaKey = "desktop_update_policy";
// A longer cache text goes into neither store and is never parsed.
inline constexpr std::size_t kMaxPolicyCacheBytes = 16384;

struct CachedPolicy {
    std::string base;  // the normalised server address the policy came from, ending in "/"
    ClientPolicy policy;
    bool operator==(const CachedPolicy&) const = default;
};

// The cache text: `base` then `policy`, `minimum_version` then `latest_version` (null when
// absent), no white space. Longer than kMaxPolicyCacheBytes: "版本策略缓存过大".
Result<std::string> cached_policy_text(const CachedPolicy& cached);

// Writes the cache text under `desktop_update_policy` only while the archive's configured server
// normalises to `base` byte for byte, checked and written in one immediate transaction so the
// settings cannot change in between; an equal stored text is left untouched. Every failure (no
// settings row, another server, an oversized text, a database error) writes nothing and is dropped.
void store_cached_policy(const std::filesystem::path& database_path, const Url& base, std::string_view cache_text);

// The archived cache text, none when it was never written, or the database error.
Result<std::optional<std::string>> read_cached_policy_text(const std::filesystem::path& database_path);

// The policy of a cache text whose base is `base` byte for byte and whose versions parse; none for
// no text, an oversized or malformed one, another server's, or one with an invalid version.
std::optional<ClientPolicy> parse_cached_policy(const std::optional<std::string>& cache_text, const Url& base);

}  // namespace qm
