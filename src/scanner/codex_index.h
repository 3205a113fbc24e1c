#pragma once
// Codex's own index of sessions: the newest state_<n>.sqlite of its data folder, read-only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/sqlite.h"

namespace qm {

// n of a name "state_<n>.sqlite": decimal digits, optionally after one "+", of at most 32 bits.
std::optional<std::uint32_t> find_state_databases(std::string_view file_name);

// The candidate with the largest n that opens read-only (never created, never written); none when
// the folder cannot be listed or nothing opens. Only regular files are tried, so a FIFO under such
// a name cannot block the open. Opening reads nothing: an unusable file shows at its first query.
std::optional<sql::Database> open_codex_index(const std::filesystem::path& codex_home);

}  // namespace qm
