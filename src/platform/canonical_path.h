#pragma once
// The file system's canonical form of a path.

#include <string>
#include <string_view>

#include "common/error.h"

namespace qm::platform {

// The absolute path with every symbolic link, "." and ".." resolved. Fails when the path (or any
// part of it) does not exist, or when the text holds a zero byte.
Result<std::string> canonical_path(std::string_view path);

}  // namespace qm::platform
