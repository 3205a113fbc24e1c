#pragma once
// The working folders of the user's Codex sessions, offered as projects to track.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "store/settings.h"

namespace qm {

inline constexpr std::size_t kMaxDiscoveredProjects = 5000;

using DiscoveredProjects = std::map<std::string, Project>;  // by normalised path

// Adds {path: normalize_path(folder), name: its last component, off, 48 hours} unless the folder
// is empty, the map is full or the key is already there (the first folder found wins).
void add_discovered_project(DiscoveredProjects& map, std::string_view folder);

// From the newest index database, then the headers of the session files; nothing unreadable is
// reported, it is just left out. Ordered by path.
std::vector<Project> discover_projects_in(const std::filesystem::path& codex_home);

// The command body: the stored settings' Codex folder. Only reading the archive can fail.
Result<std::vector<Project>> discover_projects(const std::filesystem::path& database_path);

// [{"path":…,"name":…,"enabled":…,"lookback_hours":…},…] without spaces.
std::string discovered_projects_json(const std::vector<Project>& projects);

}  // namespace qm
