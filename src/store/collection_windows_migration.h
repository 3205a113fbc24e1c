#pragma once
// The one-time migration that introduced collection windows (meta key collection_windows_v1).

#include "common/error.h"
#include "common/instant.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {

// Runs once per archive. On an archive bound to the settings' target, each rule's window start is
// pulled back to its earliest prompt that is not excluded and was never received or withdrawn, so
// such prompts stay in scope. An unbound archive only gets the marker. All or nothing.
Status migrate_collection_windows(Store& store, const Settings& settings, Instant now);

}  // namespace qm
