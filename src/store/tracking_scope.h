#pragma once
// Fills the connection's temporary scope tables that the visible-prompts query joins against.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/instant.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

inline constexpr std::string_view kUnverifiedPrefix = "unverified:";

// The stored server identity when the archive is bound to `binding` (meta server_binding equals it
// and server_identity exists); none otherwise.
Result<std::optional<std::string>> bound_identity(Store& store, std::string_view binding);

// The identity under which server records count: "" without a collector key, the bound identity,
// or "unverified:" followed by the binding, which no server identity can equal.
Result<std::string> active_identity(Store& store, const Settings& settings, std::string_view binding);

// Rewrites active_target (one row), allowed_projects and allowed_conversations (one row per enabled
// entry with its effective cutoff). On failure the tables may be partly filled.
Status apply_tracking_scope(Store& store, const Settings& settings, Instant now);

}  // namespace qm
