/*
 * Builds the starting settings and turns a settings record into JSON text. The defaults take the
 * Codex folder from the environment, then the user's profile, then a relative path, and the server
 * address from the build. Serialising copies the record field by field into an insertion-ordered
 * object, so the output keeps the order of the assignments, and dumps it on one line. Nothing is
 * checked or normalised here.
 */
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/folders.h"
#include "store/settings.h"

#ifndef QM_DEFAULT_SERVER_URL
#error "QM_DEFAULT_SERVER_URL is a build setting"
#endif

namespace qm {
namespace {

using ordered = nlohmann::ordered_json;

// No limit is written as null, so it stays distinct from a number: 24 gives 24, an empty value
// gives null.
ordered lookback_json(const Lookback& hours) { return hours ? ordered(*hours) : ordered(nullptr); }

}  // namespace

std::string_view default_server_url() { return QM_DEFAULT_SERVER_URL; }

Settings default_settings() {
    Settings s;
    // A variable that is set wins even when it is empty; just an unset one falls through to the
    // profile folder.
    if (const char* codex_home = std::getenv("CODEX_HOME")) {
        s.codex_home = codex_home;
    } else if (auto profile = platform::profile_folder(); profile.ok()) {
        s.codex_home = (*profile / ".codex").string();
    } else {
        s.codex_home = ".codex";
    }
    s.server_url = std::string(default_server_url());
    return s;
}

std::string settings_to_json(const Settings& s) {
    // Starts as an explicit array so that a record without projects gives [] and not null.
    ordered projects = ordered::array();
    for (const Project& p : s.projects) {
        projects.push_back(ordered{{"path", p.path},
                                   {"name", p.name},
                                   {"enabled", p.enabled},
                                   {"lookback_hours", lookback_json(p.lookback_hours)}});
    }
    ordered conversations = ordered::array();
    for (const Conversation& c : s.conversations) {
        conversations.push_back(ordered{{"session_id", c.session_id},
                                        {"title", c.title},
                                        {"enabled", c.enabled},
                                        {"lookback_hours", lookback_json(c.lookback_hours)}});
    }
    ordered out = ordered::object();
    out["codex_home"] = s.codex_home;
    out["projects"] = std::move(projects);
    out["conversations"] = std::move(conversations);
    out["server_url"] = s.server_url;
    out["collector_token"] = s.collector_token;
    out["token_configured"] = s.token_configured;
    out["excluded_keywords"] = s.excluded_keywords;
    out["document_url"] = s.document_url;
    out["cli_path"] = s.cli_path;
    out["daily_time"] = s.daily_time;
    out["auto_upload"] = s.auto_upload;
    out["start_at_login"] = s.start_at_login;
    out["auto_install_updates"] = s.auto_install_updates;
    // Texts that came from the environment may not be UTF-8; they are written lossily rather than failing.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qm
