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

SessionLocator::SessionLocator(const std::filesystem::path& codex_home) : codex_home_(codex_home) {
    for (const auto& dir : session_dirs(codex_home)) {
        auto real = platform::canonical_path(dir.string());
        folders_.push_back({dir, real ? *real : std::string(), {}});
    }
}

namespace {

// `folder` joined with the parts of a path from `first` on.
std::string joined(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& parts,
                   std::size_t first) {
    std::filesystem::path out = folder;
    for (std::size_t i = first; i < parts.size(); ++i) out /= parts[i];
    return out.string();
}

}  // namespace

std::optional<std::string> SessionLocator::locate(std::string_view text) {
    if (is_session_file(text, codex_home_)) return std::string(text);
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::filesystem::path path(text);
    if (!path.is_absolute() || !has_session_file_name(path)) return std::nullopt;
    const auto parts = components(path);
    if (std::any_of(parts.begin(), parts.end(), [](const auto& part) { return part == ".."; })) return std::nullopt;
    for (const Folder& folder : folders_) {
        for (const auto& alias : folder.aliases) {
            if (lies_within(path, alias)) return joined(folder.named, parts, components(alias).size());
        }
    }
    const std::string parent = path.parent_path().native();
    if (outside_.contains(parent)) return std::nullopt;
    // From the root down, so that the session folder is met before the links below it.
    std::filesystem::path prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        prefix /= parts[i];
        auto real = platform::canonical_path(prefix.native());
        if (!real) break;
        for (Folder& folder : folders_) {
            if (folder.real.empty() || *real != folder.real) continue;
            folder.aliases.push_back(prefix);
            return joined(folder.named, parts, i + 1);
        }
    }
    outside_.insert(parent);
    return std::nullopt;
}

}  // namespace qm
