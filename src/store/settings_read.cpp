/*
 * Turns JSON into settings records. Text is parsed first and then takes the same path as a value
 * parsed already: a record filled with defaults is overlaid with the keys that are present. The
 * read_value overloads teach the JSON list reader how to read one project or one conversation. A
 * failure is returned in place of the record or list.
 */
#include "common/json_parse.h"
#include "common/json_read.h"
#include "store/settings.h"

namespace qm {

// Found by the list readers through argument-dependent lookup. A missing `lookback_hours` keeps
// the 48-hour default, null means all history.
Status read_value(const json::Value& v, Project& p) {
    return json::read_struct(v, "struct Project",
                             {json::required("path", p.path), json::required("name", p.name),
                              json::required("enabled", p.enabled),
                              json::optional("lookback_hours", p.lookback_hours)});
}

// Both overloads stand in qm itself, not in the unnamed namespace below: argument-dependent lookup
// searches the namespace of the record type but does not follow the implicit using-directive of an
// unnamed namespace, so the list reader would not find them there.
Status read_value(const json::Value& v, Conversation& c) {
    return json::read_struct(v, "struct Conversation",
                             {json::required("session_id", c.session_id), json::required("title", c.title),
                              json::required("enabled", c.enabled),
                              json::optional("lookback_hours", c.lookback_hours)});
}

namespace {

// With every key optional, an empty object is accepted and leaves `s` as it came in, so the caller
// has to fill in the defaults first.
Status read_settings(const json::Value& v, Settings& s) {
    return json::read_struct(v, "struct Settings",
                             {json::optional("codex_home", s.codex_home),
                              json::optional("projects", s.projects),
                              json::optional("conversations", s.conversations),
                              json::optional("server_url", s.server_url),
                              json::optional("collector_token", s.collector_token),
                              json::optional("token_configured", s.token_configured),
                              json::optional("excluded_keywords", s.excluded_keywords),
                              json::optional("document_url", s.document_url),
                              json::optional("cli_path", s.cli_path),
                              json::optional("daily_time", s.daily_time),
                              json::optional("auto_upload", s.auto_upload),
                              json::optional("start_at_login", s.start_at_login),
                              json::optional("auto_install_updates", s.auto_install_updates)});
}

template <class T>
Result<std::vector<T>> list_from_value(const json::Value& v) {
    std::vector<T> out;
    QM_TRY(json::read_value(v, out));
    return out;
}

}  // namespace

Result<Settings> settings_from_json(std::string_view text) {
    QM_TRY_ASSIGN(json::Value value, json::parse(text));
    return settings_from_value(value);
}

Result<Settings> settings_from_value(const json::Value& value) {
    // The defaults must be in place before the read. For example, a value holding only
    // `daily_time` gives that time and takes the other twelve fields from here.
    Settings settings = default_settings();
    QM_TRY(read_settings(value, settings));
    return settings;
}

Result<std::vector<Project>> project_list_from_value(const json::Value& v) { return list_from_value<Project>(v); }

Result<std::vector<Conversation>> conversation_list_from_value(const json::Value& v) {
    return list_from_value<Conversation>(v);
}

}  // namespace qm
