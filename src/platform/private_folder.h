#pragma once
// A folder only the current user can enter: created with mode 0700 when missing, refused when it
// is a link, not a folder or owned by someone else; a wrong mode of our own folder is set back
// to 0700.

#include <filesystem>

#include "common/error.h"
#include "common/unique_fd.h"

namespace qm::platform {

// The open folder, so that what was checked is what is used. With `create_parents`, missing
// folders above it are made too (with the usual mode).
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder, bool create_parents);

}  // namespace qm::platform
