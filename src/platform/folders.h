#pragma once
// Per-user folders of this platform.

#include <filesystem>

#include "common/error.h"

namespace qm::platform {

// The user's profile folder: $HOME, else the password database's entry.
Result<std::filesystem::path> profile_folder();

// The per-user application-data folder named after the application identifier:
// $XDG_DATA_HOME/<app-id>, else ~/.local/share/<app-id>. Only resolved, never created.
Result<std::filesystem::path> app_data_folder();

// The per-user configuration folder named after the application identifier:
// $XDG_CONFIG_HOME/<app-id>, else ~/.config/<app-id>. Only resolved, never created.
Result<std::filesystem::path> app_config_folder();

}  // namespace qm::platform
