#pragma once
// Walks the session folders, entries in the order the file system lists them, depth first. A link
// to a folder is followed only when it leads out of the session folders (a day's logs moved to
// another disk), each folder once: one that leads back into them is walked under its own path,
// and one that holds them would walk them again.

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

// Both session folders of `codex_home` in order (session_dirs). One that does not exist is passed
// over with nothing called, one that cannot be examined otherwise is unreadable; each is followed
// when it is itself a link.
Status walk_session_folders(const std::filesystem::path& codex_home, const SessionWalk& walk);

}  // namespace qm
