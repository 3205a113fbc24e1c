#include "scanner/session_dirs.h"

#include <algorithm>
#include <vector>

#include "platform/canonical_path.h"

namespace qm {

std::array<std::filesystem::path, 2> session_dirs(const std::filesystem::path& codex_home) {
    return {codex_home / "sessions", codex_home / "archived_sessions"};
}

namespace {

// The path's components without "." and the empty one a trailing separator leaves; ".." is kept,
// since what it leads to depends on links.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") out.push_back(part);
    }
    return out;
}

}  // namespace

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto inner = components(path);
    const auto outer = components(folder);
    if (inner.size() <= outer.size()) return false;
    if (!std::equal(outer.begin(), outer.end(), inner.begin())) return false;
    return std::none_of(inner.begin() + static_cast<std::ptrdiff_t>(outer.size()), inner.end(),
                        [](const std::filesystem::path& part) { return part == ".."; });
}

bool is_session_file(std::string_view text, const std::filesystem::path& codex_home) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path path(text);
    if (!has_session_file_name(path)) return false;
    const auto dirs = session_dirs(codex_home);
    return std::any_of(dirs.begin(), dirs.end(), [&](const auto& dir) { return lies_within(path, dir); });
}

bool has_session_file_name(const std::filesystem::path& path) {
    // The last component as path::filename() finds it, without splitting the whole path; a name
    // that begins with "rollout-" has ".jsonl" as its extension exactly when it ends with it.
    const std::string_view text = path.native();
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

std::vector<std::filesystem::path> real_session_dirs(const std::filesystem::path& codex_home) {
    std::vector<std::filesystem::path> out;
    for (const auto& dir : session_dirs(codex_home)) {
        if (auto real = platform::canonical_path(dir.string())) out.emplace_back(*real);
    }
    return out;
}

bool resolves_within(const std::filesystem::path& path, const std::vector<std::filesystem::path>& real_dirs) {
    auto folder = platform::canonical_path(path.parent_path().string());
    if (!folder) return false;
    const std::filesystem::path real_file = std::filesystem::path(*folder) / path.filename();
    return std::any_of(real_dirs.begin(), real_dirs.end(),
                       [&](const std::filesystem::path& dir) { return lies_within(real_file, dir); });
}

}  // namespace qm
