#pragma once
// Folders and files that only their owner may read: the archive holds every prompt the user typed.

#include <filesystem>

#include "common/error.h"

namespace qm {

// Creates `folder` with mode 0700 and its missing parents with the usual mode. A folder that
// exists already is left exactly as it is (the user may have chosen its mode).
Status create_private_folder(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when nothing is at that path yet; anything already there
// (a file, a link) is left alone. A path with a zero byte inside names no file and is refused.
Status create_private_file(const std::filesystem::path& file);

}  // namespace qm
