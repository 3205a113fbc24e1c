#pragma once
// Asks a release endpoint whether a newer version of this program is offered.

#include <optional>
#include <string_view>

#include "common/error.h"
#include "updates/release_info.h"
#include "updates/updater_settings.h"

namespace qm {

// GET `endpoint` (https only; Accept "application/json"; redirects not followed). 204 means
// nothing newer; another status outside 200..299 fails with kStatus; a 2xx answer must carry a
// release description (parse_release_description) and yields the release only when its version
// is greater than this program's, else none. Failures carry an UpdaterFailure category.
Result<std::optional<ReleaseInfo>> check_release(std::string_view endpoint, const UpdaterSettings& settings);

}  // namespace qm
