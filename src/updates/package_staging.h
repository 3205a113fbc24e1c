#pragma once
// Writing a verified update package to its staged file, and reading it back for installation.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "updates/staged_package.h"

namespace qm {

// A new file ".tmp" + 6 random letters or digits in `folder` (empty: the system temporary folder),
// created exclusively with mode 0600 (never an existing file or link), holding exactly `bytes`,
// synced to disk. Any failure removes the file and returns the file error. Called only with bytes
// whose signature has been verified.
Result<StagedPackage> stage_update_package(std::string_view bytes, const std::filesystem::path& folder = {});

// The whole staged file; a missing file, a link or anything but a regular file is an error.
Result<std::string> read_staged_package(const StagedPackage& staged);

}  // namespace qm
