#pragma once
// The daily update marker: the local date of the last check start for one server, kept in the
// archive under "desktop_update_day:" and the digest of the normalised server address.

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/instant.h"
#include "common/url.h"

namespace qm {

std::string update_day_key(const Url& base);

// The local calendar date of `at` as the marker stores it ("%Y-%m-%d").
std::string update_day_text(Instant at);

// Opens the archive, writes the date of `at` for `base`, closes it.
Status write_update_day(const std::filesystem::path& database, const Url& base, Instant at);

// The stored date for `base`, none when no check was recorded.
Result<std::optional<std::string>> read_update_day(const std::filesystem::path& database, const Url& base);

}  // namespace qm
