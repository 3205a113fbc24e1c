#pragma once
// Installs an update package, which on this platform is the program's executable itself.

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace qm::platform {

// Replaces the executable at `target` (symbolic links resolved, so the file that runs is the one
// replaced) by `bytes`: they are written to a new file beside it (exclusive create, 0700), given
// the old file's owner and exact mode, synced, renamed over the old file in one step, and the
// folder is synced. On any failure the old executable stays as it was and the new file is removed.
// Bytes that are not an executable of the same kind (ELF class, byte order and machine) as the
// old one are refused, so a package for another system can never replace the program.
// Pass the very bytes that were verified rather than re-reading a staged file.
Status install_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qm::platform
