/*
 * Builds the list of sessions from two sources that share one set of seen paths and one map keyed
 * by session id. The index database is read first, because its rows carry titles, times and
 * sub-agent marks that a walked file is not given; the folder walk then adds the files no row led
 * to. Both feed each file through the same header check, and entries with the same session id are
 * merged before sorting. Failures in either source just shorten the list.
 */
#include "scanner/discover_conversations.h"

#include <array>
#include <string_view>

#include "common/time_text.h"
#include "common/utf8.h"
#include "scanner/codex_index.h"
#include "scanner/session_dirs.h"
#include "scanner/session_header_peek.h"
#include "scanner/session_walk.h"
#include "scanner/timestamp_value.h"
#include "store/settings.h"

namespace qm {
namespace {

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// The columns this reader knows. The query is built from these constants alone, never from names
// the foreign database reports.
constexpr std::array<std::string_view, 6> kTextColumns = {"id",     "rollout_path",  "title",
                                                          "source", "thread_source", "agent_path"};
// In order of preference: the first of these that is present and not NULL in a row gives its time.
constexpr std::array<std::string_view, 4> kTimeColumns = {"updated_at_ms", "updated_at", "created_at_ms",
                                                          "created_at"};

// On a failed prepare or step it returns the names gathered so far, possibly none; the query built
// from them then selects constants for the absent columns.
std::set<std::string, std::less<>> thread_columns(sql::Database& index) {
    std::set<std::string, std::less<>> names;
    auto info = index.prepare("PRAGMA table_info(threads)");
    if (!info) return names;
    for (;;) {
        auto row = info->step();
        if (!row || !*row) break;
        if (info->column_type(1) == SQLITE_TEXT) names.insert(info->column_text(1));
    }
    return names;
}

// The result always has seven columns in fixed positions, with the time at 4, so the reader can
// use plain numbers whatever the table holds. With only id and updated_at present it gives SELECT
// COALESCE(id,''),'','','',COALESCE(updated_at,NULL),'','' FROM threads.
std::string threads_query(const std::set<std::string, std::less<>>& present) {
    auto text_expr = [&](std::string_view column) {
        return present.contains(column) ? "COALESCE(" + std::string(column) + ",'')" : std::string("''");
    };
    std::string time;
    for (std::string_view column : kTimeColumns) {
        if (!present.contains(column)) continue;
        time += std::string(column) + ",";
    }
    // The closing NULL takes up the trailing comma and gives COALESCE the second argument SQLite
    // demands when just one time column exists.
    const std::string time_expr = time.empty() ? "NULL" : "COALESCE(" + time + "NULL)";
    return "SELECT " + text_expr(kTextColumns[0]) + "," + text_expr(kTextColumns[1]) + "," +
           text_expr(kTextColumns[2]) + "," + text_expr(kTextColumns[3]) + "," + time_expr + "," +
           text_expr(kTextColumns[4]) + "," + text_expr(kTextColumns[5]) + " FROM threads";
}

// One sign is enough. An agent path of "/root" alone is not a sign, "/root/" and anything below it
// is.
bool row_is_subagent(const std::string& source, const std::string& thread_source, const std::string& agent_path) {
    return !is_user_source(source) || thread_source == "subagent" ||
           (agent_path.size() >= 6 && agent_path.starts_with("/root/"));
}

void read_index(const std::filesystem::path& codex_home, std::set<std::filesystem::path>& seen,
                DiscoveredConversations& map) {
    auto index = open_codex_index(codex_home);
    if (!index) return;
    auto query = index->prepare(threads_query(thread_columns(*index)));
    if (!query) return;
    SessionLocator locator(codex_home);
    for (;;) {
        auto row = query->step();
        // A failed step ends the reading like the last row does; what was merged before it stays.
        if (!row || !*row) return;
        bool all_text = true;
        // NULL has already become '' in the query, so this drops rows holding numbers or blobs.
        // Column 4 is left out because a time may be a number. Types are asked before any text is
        // fetched, since fetching can convert the value.
        for (int column : {0, 1, 2, 3, 5, 6}) all_text = all_text && query->column_type(column) == SQLITE_TEXT;
        if (!all_text) continue;
        const std::string id = query->column_text(0);
        const std::string rollout_path = query->column_text(1);
        ThreadHint hint;
        hint.id = id;
        hint.title = query->column_text(2);
        hint.subagent = row_is_subagent(query->column_text(3), query->column_text(5), query->column_text(6));
        auto time = parse_timestamp_value(column_value(*query, 4));
        const std::optional<std::string> located = locator.locate(rollout_path);
        // A row without a located file marks nothing as seen, so the walk can still offer that
        // session.
        if (!located) continue;
        const std::filesystem::path path(*located);
        // Marked even if no entry comes of it: otherwise the walk would read a file the index
        // calls a sub-agent's again with an empty hint, and could list it.
        insert_seen_path(seen, path);
        if (auto entry = conversation_from_session_file(path, hint, std::move(time))) {
            merge_discovered_conversation(map, std::move(*entry));
        }
    }
}

void read_session_files(const std::filesystem::path& codex_home, std::set<std::filesystem::path>& seen,
                        DiscoveredConversations& map) {
    SessionWalk walk;
    walk.on_unreadable = [](const std::filesystem::path&) {};
    walk.on_file = [&](const std::filesystem::path& path, const struct stat&) -> Status {
        if (!is_session_file(path.native(), codex_home)) return ok();
        // True means an index row already led to this path, so its header is not read a second
        // time.
        if (insert_seen_path(seen, path)) return ok();
        if (auto entry = conversation_from_session_file(path, ThreadHint{}, std::nullopt)) {
            merge_discovered_conversation(map, std::move(*entry));
        }
        return ok();
    };
    (void)walk_session_folders(codex_home, walk);
}

}  // namespace

// insert reports true for a new element, hence the negation.
bool insert_seen_path(std::set<std::filesystem::path>& seen, const std::filesystem::path& path) {
    return !seen.insert(path).second;
}

std::optional<DiscoveredConversation> conversation_from_session_file(const std::filesystem::path& path,
                                                                     const ThreadHint& hint,
                                                                     std::optional<std::string> time) {
    // Decided before the file is opened; the header is checked for the same mark below, as either
    // may be the one to know.
    if (hint.subagent) return std::nullopt;
    auto peek = peek_session_header(path, hint);
    if (!peek) return std::nullopt;
    const FileContext& context = peek->context;
    if (context.subagent || context.session_id.empty()) return std::nullopt;
    DiscoveredConversation entry;
    entry.session_id = context.session_id;
    // A title of white space alone counts as missing. The session id, known here not to be empty,
    // is the last resort, so an entry is never untitled.
    if (!blank(hint.title)) {
        entry.title = hint.title;
    } else if (!blank(context.title)) {
        entry.title = context.title;
    } else {
        entry.title = context.session_id;
    }
    entry.project = context.cwd;
    entry.updated_at = time ? std::move(*time) : rfc3339_millis(peek->modified);
    return entry;
}

std::vector<DiscoveredConversation> discover_conversations_in(const std::filesystem::path& codex_home) {
    std::set<std::filesystem::path> seen;
    DiscoveredConversations map;
    read_index(codex_home, seen, map);
    read_session_files(codex_home, seen, map);
    std::vector<DiscoveredConversation> list;
    list.reserve(map.size());
    // Moving the values out is fine as the map is dropped right after; sorting replaces its id
    // order.
    for (auto& [id, entry] : map) list.push_back(std::move(entry));
    return sort_discovered_conversations(std::move(list));
}

Result<std::vector<DiscoveredConversation>> discover_conversations(const std::filesystem::path& database_path) {
    QM_TRY_ASSIGN(const Settings settings, load_settings_view(database_path));
    return discover_conversations_in(settings.codex_home);
}

}  // namespace qm
