#pragma once
// The release this program installed last, remembered in the archive under the meta key
// "desktop_update_installed" (its version text as the release named it). A release that the
// restarted program does not report as its own version (mislabelled, or differing only in build
// metadata) is still offered as newer after the restart; the automatic driver must not install it
// again and again. Only the user's own install does.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

inline constexpr const char* kInstalledReleaseKey = "desktop_update_installed";

// Opens the archive and records `version` as the release installed last.
Status remember_installed_release(const std::filesystem::path& database, std::string_view version);

// The version recorded by the last installation; none when nothing was installed.
Result<std::optional<std::string>> installed_release(const std::filesystem::path& database);

// Whether installing `offered` would repeat an installation that did not take: it is the release
// installed last, and this program does not report that version as its own.
bool repeats_installation(const std::optional<std::string>& installed, std::string_view offered);

}  // namespace qm
