#pragma once

#include <string>

#include "common/error.h"
#include "store/settings.h"

namespace qm {

// The digest of the normalised server address and the collector key as stored; an invalid
// address fails with the address error.
Result<std::string> target_binding(const Settings& settings);

}  // namespace qm
