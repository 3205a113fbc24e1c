#pragma once
// The version policy cached in the archive, as the update state applies it after a server change.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/url.h"
#include "updates/update_state.h"

namespace qm {

// The policy of the archive's cache text for `base`; none when there is none, it names another
// server or cannot be read.
std::optional<PolicyVersions> archived_policy(const std::filesystem::path& database, const Url& base);

// The lookup the product's Updates is built with (archived_policy on the address text).
CachedPolicyLookup archived_policy_lookup();

// The process's one update state, reading cached policies from the archive.
std::shared_ptr<Updates> make_updates();

}  // namespace qm
