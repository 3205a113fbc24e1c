#pragma once
// The page's commands through the real dispatcher, each beside the bare statements it wraps run on
// an open connection, over the list benchmark's archive.

#include <filesystem>

#include "store/settings.h"
#include "store/store.h"

namespace qm::bench {

// `store` is the filled archive at `database`, `settings` its tracked scope (not stored yet), and
// `now_ms` the instant every figure uses. Stores the settings, adds a 1 MB prompt and 100 runs.
void command_figures(Store& store, const std::filesystem::path& database, Settings settings, std::int64_t now_ms,
                     int runs);

}  // namespace qm::bench
