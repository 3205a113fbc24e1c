#pragma once
// Binding the archive's target (address and key) to the server account behind it.

#include <string_view>

#include "common/error.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Records `identity` as the account of the settings' target binding (collection_targets and the
// meta keys server_identity and server_binding) and moves the collection windows kept under the
// binding's target key to the identity's key, so a later key of the same account finds them.
// All or nothing; the address error of the settings passes through.
Status bind_target(Store& store, const Settings& settings, std::string_view identity);

}  // namespace qm
