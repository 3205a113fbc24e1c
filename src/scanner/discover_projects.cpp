/*
 * Collects the distinct working folders of user sessions into a map keyed by normalised path,
 * first from the index database, then from the header of each session file found by walking. Both
 * sources go through one function that enforces the size limit and drops repeats, so neither needs
 * to know what the other found. The result leaves as a list in key order, which can be written out
 * as JSON.
 */
#include "scanner/discover_projects.h"

#include <cctype>

#include "common/json_write.h"
#include "common/utf8.h"
#include "scanner/codex_index.h"
#include "scanner/session_dirs.h"
#include "scanner/session_header_peek.h"
#include "scanner/session_walk.h"
#include "store/normalize_path.h"

namespace qm {
namespace {

// The last component; the whole path when there is none (a root, a drive root, a path ending in "..").
std::string project_name(const std::string& key) {
    // "C:/" is kept whole; split into components it could come out as "C:".
    const bool drive_root = key.size() == 3 && std::isalpha(static_cast<unsigned char>(key[0])) && key[1] == ':' &&
                            key[2] == '/';
    if (drive_root) return key;
    std::filesystem::path last;
    for (const auto& part : std::filesystem::path(key)) {
        // A trailing slash yields an empty last component, so "/home/a/" still gives "a".
        if (!part.empty() && part != ".") last = part;
    }
    const std::string text = last.string();
    // For "/" the only component is the root itself, so the whole key serves as the name.
    if (text.empty() || text == ".." || last.has_root_directory() || last.has_root_name()) return utf8_lossy(key);
    return utf8_lossy(text);
}

void add_from_index(const std::filesystem::path& codex_home, DiscoveredProjects& map) {
    auto index = open_codex_index(codex_home);
    if (!index) return;
    // The columns are named directly: if either is missing, the prepare fails and the folders come
    // from the session files alone. The substr calls cap what is loaded per value at 4096
    // characters.
    auto query = index->prepare("SELECT DISTINCT substr(cwd,1,4096),substr(source,1,4096) FROM threads");
    if (!query) return;
    for (;;) {
        auto row = query->step();
        if (!row || !*row) return;
        // substr of NULL stays NULL, so rows without a folder or source are dropped here.
        if (query->column_type(0) != SQLITE_TEXT || query->column_type(1) != SQLITE_TEXT) continue;
        if (!is_user_source(query->column_text(1))) continue;
        add_discovered_project(map, query->column_text(0));
    }
}

// Files the index already covered are read again; their folders are simply found in the map.
void add_from_session_files(const std::filesystem::path& codex_home, DiscoveredProjects& map) {
    SessionWalk walk;
    walk.on_unreadable = [](const std::filesystem::path&) {};
    walk.on_file = [&](const std::filesystem::path& path, const struct stat&) -> Status {
        if (!is_session_file(path.native(), codex_home)) return ok();
        auto peek = peek_session_header(path, ThreadHint{});
        if (peek && !peek->context.subagent) add_discovered_project(map, peek->context.cwd);
        return ok();
    };
    (void)walk_session_folders(codex_home, walk);
}

}  // namespace

void add_discovered_project(DiscoveredProjects& map, std::string_view folder) {
    // Once the map is full the first 5000 folders stay, and later ones are not even normalised.
    if (folder.empty() || map.size() >= kMaxDiscoveredProjects) return;
    std::string key = normalize_path(folder);
    if (map.contains(key)) return;
    Project project;
    project.path = key;
    project.name = project_name(key);
    project.enabled = false;
    project.lookback_hours = kDefaultLookbackHours;
    // The key is moved last, after path and name have been taken from it.
    map.emplace(std::move(key), std::move(project));
}

std::vector<Project> discover_projects_in(const std::filesystem::path& codex_home) {
    DiscoveredProjects map;
    // The index goes first, so its folders get the places when the limit is reached.
    add_from_index(codex_home, map);
    add_from_session_files(codex_home, map);
    std::vector<Project> out;
    out.reserve(map.size());
    for (auto& [key, project] : map) out.push_back(std::move(project));
    return out;
}

Result<std::vector<Project>> discover_projects(const std::filesystem::path& database_path) {
    QM_TRY_ASSIGN(const Settings settings, load_settings_view(database_path));
    return discover_projects_in(settings.codex_home);
}

// An empty list gives [], and a project without lookback hours gets null there. A folder /w/a just
// discovered ends in "enabled":false,"lookback_hours":48}.
std::string discovered_projects_json(const std::vector<Project>& projects) {
    std::string out = "[";
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const Project& p = projects[i];
        if (i > 0) out += ',';
        out += "{\"path\":" + json::json_quote(p.path) + ",\"name\":" + json::json_quote(p.name) +
               ",\"enabled\":" + (p.enabled ? "true" : "false") + ",\"lookback_hours\":" +
               (p.lookback_hours ? std::to_string(*p.lookback_hours) : "null") + "}";
    }
    out += ']';
    return out;
}

}  // namespace qm
