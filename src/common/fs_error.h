#pragma once
// The error value for a failed file-system operation: the system's own description, naming the path.

#include <filesystem>
#include <system_error>

#include "common/error.h"

namespace qm {

inline Error fs_error(const std::filesystem::path& path, std::error_code ec) {
    return Error(path.string() + ": " + ec.message(), ec.value());
}

inline Error fs_error(const std::filesystem::path& path, int errno_value) {
    return fs_error(path, std::error_code(errno_value, std::generic_category()));
}

}  // namespace qm
