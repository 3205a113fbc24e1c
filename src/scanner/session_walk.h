#pragma once
// Walks a session folder without following symbolic links below it, entries in the order the file
// system lists them, depth first.

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/error.h"

namespace qm {

struct SessionWalk {
    // Every entry that is neither a directory nor a symbolic link, with what lstat said of it; an
    // error ends the walk.
    std::function<Status(const std::filesystem::path&, const struct stat&)> on_file;
    // A folder that cannot be listed or an entry whose kind cannot be read; the walk goes on.
    std::function<void(const std::filesystem::path&)> on_unreadable;
};

// False, with nothing called, when `folder` cannot be examined (it does not exist, for one). The
// folder itself is followed when it is a link; what lies below it is not.
Result<bool> walk_session_folder(const std::filesystem::path& folder, const SessionWalk& walk);

}  // namespace qm
