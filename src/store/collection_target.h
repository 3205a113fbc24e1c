#pragma once
// The key of the collection target whose windows apply.

#include <string>

#include "common/error.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// sha256_hex_parts of normalize_path(codex_home) and the identity bound to the settings' target
// binding, or the binding itself when no identity is bound. The address error passes through.
Result<std::string> collection_target_key(Store& store, const Settings& settings);

}  // namespace qm
