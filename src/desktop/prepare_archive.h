#pragma once
// The first thing a start does with its own data: find the data folder, open the archive in it
// and bring the archive up to date with the desktop's one-time migrations.

#include <filesystem>
#include <utility>

#include "common/error.h"
#include "store/store.h"

namespace qm {

inline constexpr const char* kArchiveFileName = "quillmarsh.sqlite";

struct PreparedArchive {
    std::filesystem::path database_path;
    Store store;
};

Result<PreparedArchive> prepare_archive();

}  // namespace qm
