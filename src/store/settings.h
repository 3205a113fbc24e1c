#pragma once
// The settings record: everything the user sets, stored as JSON under the meta key `config`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qm {

class Store;
namespace json {
class Value;
}

// A look-back window in hours; none means all history.
using Lookback = std::optional<std::uint32_t>;
inline constexpr std::uint32_t kDefaultLookbackHours = 48;

struct Project {
    std::string path;
    std::string name;
    bool enabled = false;
    Lookback lookback_hours = kDefaultLookbackHours;
    bool operator==(const Project&) const = default;
};

struct Conversation {
    std::string session_id;
    std::string title;
    bool enabled = false;
    Lookback lookback_hours = kDefaultLookbackHours;
    bool operator==(const Conversation&) const = default;
};

struct Settings {
    std::string codex_home;
    std::vector<Project> projects;
    std::vector<Conversation> conversations;
    std::string server_url;
    std::string collector_token;
    bool token_configured = false;
    std::vector<std::string> excluded_keywords;
    std::string document_url;
    std::string cli_path = "lark-cli";
    std::string daily_time = "21:00";
    bool auto_upload = false;
    bool start_at_login = false;
    bool auto_install_updates = true;
    bool operator==(const Settings&) const = default;
};

// The collection server address a new archive starts with (a build setting).
std::string_view default_server_url();

Settings default_settings();

Result<Settings> settings_from_json(std::string_view text);
// The same reader over a value parsed already: absent keys take the values of default_settings().
Result<Settings> settings_from_value(const json::Value& value);
// Compact JSON, all 13 keys in record order, every `lookback_hours` written (null for all history).
std::string settings_to_json(const Settings& settings);

Result<std::vector<Project>> project_list_from_value(const json::Value& value);
Result<std::vector<Conversation>> conversation_list_from_value(const json::Value& value);

// The text stored under `config`: the record with its collector key protected at rest.
Result<std::string> settings_to_stored_text(const Settings& settings);
// Reads a stored `config` text; a protected key that can no longer be opened reads as no key.
Result<Settings> settings_from_stored_text(std::string_view text);

Result<Settings> load_settings(Store& store);
Status save_settings_json(Store& store, const Settings& settings);

// What the page receives: the collector key emptied and `token_configured` derived from it.
Result<Settings> load_settings_view(const std::filesystem::path& database_path);

}  // namespace qm
