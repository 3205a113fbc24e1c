#pragma once
// Where Codex keeps its session files, and which paths count as one.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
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

// Places the paths Codex's index names among the session folders. Codex may write them through a
// link to its folder while the settings name the real one, or the other way round; such a path
// names the same file as the walk of the session folders does, and is given the walk's path so
// that both keep one cursor. Lookups are remembered for one pass over the index.
class SessionLocator {
public:
    explicit SessionLocator(const std::filesystem::path& codex_home);

    // The text itself when is_session_file holds. Otherwise, for an absolute path without ".."
    // one of whose leading folders resolves to a session folder: that folder as the settings name
    // it, joined with the rest of the path. None for any other path.
    std::optional<std::string> locate(std::string_view text);

private:
    struct Folder {
        std::filesystem::path named;  // as the settings name it
        std::string real;             // empty when it does not resolve
        std::vector<std::filesystem::path> aliases;  // other spellings met so far
    };
    std::filesystem::path codex_home_;
    std::vector<Folder> folders_;
    // Folders of paths already found to lead into no session folder.
    std::set<std::string, std::less<>> outside_;
};

}  // namespace qm
