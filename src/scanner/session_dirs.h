#pragma once
// Where Codex keeps its session files, and which paths count as one.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qm {

// The folder joined with "sessions", then with "archived_sessions".
std::array<std::filesystem::path, 2> session_dirs(const std::filesystem::path& codex_home);

// `path` lies below `folder`, compared component by component ("." and repeated separators
// ignored): a path merely sharing a text prefix with the folder does not count, nor the folder
// itself, nor a path that climbs out again through a ".." below the folder.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A "rollout-….jsonl" file inside one of the session folders (lies_within). A path with a zero
// byte is refused.
bool is_session_file(std::string_view path, const std::filesystem::path& codex_home);
// The name test of is_session_file alone: for the paths the walk of a session folder builds, which
// lie inside it by construction (names from the folder listing hold no separator and are never
// "." or "..").
bool has_session_file_name(const std::filesystem::path& path);

// The real locations (every link resolved) of the session folders that exist.
std::vector<std::filesystem::path> real_session_dirs(const std::filesystem::path& codex_home);

// The file's real location (its folder with every link resolved) lies inside one of `real_dirs`.
// For paths from outside the walk, which a link in between could otherwise lead anywhere.
bool resolves_within(const std::filesystem::path& path, const std::vector<std::filesystem::path>& real_dirs);

}  // namespace qm
