#pragma once
// A Codex data folder written the way Codex writes it, for scanner tests: session files
// (sessions/YYYY/MM/DD/rollout-<time>-<uuid>.jsonl, archived_sessions/rollout-….jsonl) whose
// lines are appended to the file on disk at once, so tests can read, append and read again, and
// index databases state_<n>.sqlite with a `threads` table.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::test {

using ojson = nlohmann::ordered_json;

// Payload members of a session header; unset optional ones are left out.
struct SessionMeta {
    std::optional<std::string> id;         // default: the file's uuid
    std::optional<std::string> cwd;
    std::optional<std::string> timestamp;  // default: the session's start
    ojson source = "cli";                  // a string, an object ({"subagent":…}) or null; discarded: left out
    std::string originator = "codex_cli_rs";
    std::string cli_version = "0.47.0";
    std::optional<std::string> instructions;
    std::optional<std::string> title;
    std::optional<std::string> thread_source;
    std::optional<std::string> agent_path;
    ojson extra = ojson::object();  // further payload members, appended in order
};

class SessionFile {
public:
    SessionFile(std::filesystem::path path, std::string uuid, std::string started);

    const std::filesystem::path& path() const { return path_; }
    const std::string& uuid() const { return uuid_; }
    std::uint64_t size() const;

    // The session_meta line.
    SessionFile& header(const SessionMeta& meta = {});
    // A response item message from the user: `content` holds one input_text part per text.
    SessionFile& user_response(const std::vector<std::string>& texts, const std::string& timestamp,
                               const ojson& extra_payload = ojson::object());
    SessionFile& assistant_response(const std::string& text, const std::string& timestamp);
    // An event_msg user_message.
    SessionFile& user_event(const std::string& message, const std::string& timestamp,
                            const ojson& extra_payload = ojson::object());
    SessionFile& turn_context(const std::string& cwd, const std::string& timestamp);
    SessionFile& compacted(const std::string& message, const std::string& timestamp);
    // A reasoning item whose encrypted content is `bytes` long, written in pieces (the line is
    // never held in memory here).
    SessionFile& reasoning(std::size_t bytes, const std::string& timestamp);
    // A function-call output holding a data URL of `bytes` characters, written in pieces.
    SessionFile& function_call_output(std::size_t bytes, const std::string& timestamp);
    // An event line padded to exactly `bytes` bytes, line feed included (at least 100).
    SessionFile& padded_line(std::size_t bytes);

    // Any JSON value as one line.
    SessionFile& line(const ojson& value);
    // Bytes as given, nothing added.
    SessionFile& raw(std::string_view bytes);
    // The first half of a line's JSON without its line feed: a line Codex is still writing.
    SessionFile& truncated_line(const ojson& value);
    // A user event whose message holds a byte that is not UTF-8.
    SessionFile& invalid_utf8_line(const std::string& timestamp);

private:
    void append(std::string_view bytes) const;
    // `prefix`, `count` bytes of `filler` repeated, `suffix`, a line feed.
    void append_filled(std::string_view prefix, std::string_view filler, std::size_t count,
                       std::string_view suffix) const;

    std::filesystem::path path_;
    std::string uuid_;
    std::string started_;  // "YYYY-MM-DDTHH:MM:SS"
};

// A value of the index database: NULL, an integer, a real or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Columns of `threads` that the scanner reads.
struct ThreadRow {
    SqlValue id, rollout_path, title, cwd, source, thread_source, agent_path;
    SqlValue updated_at_ms, updated_at, created_at_ms, created_at;
};

class IndexDatabase {
public:
    IndexDatabase(std::filesystem::path path, std::vector<std::string> columns);
    const std::filesystem::path& path() const { return path_; }
    // Inserts the row's values of the table's columns.
    IndexDatabase& add(const ThreadRow& row);

    // All of ThreadRow's columns.
    static std::vector<std::string> all_columns();

private:
    std::filesystem::path path_;
    std::vector<std::string> columns_;
};

class CodexHome {
public:
    // Creates `root` (the folder that holds "sessions" and "archived_sessions").
    explicit CodexHome(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path sessions_dir() const { return root_ / "sessions"; }
    std::filesystem::path archived_dir() const { return root_ / "archived_sessions"; }

    // A new, empty session file; `started` is "YYYY-MM-DDTHH:MM:SS" (UTC); a uuid is made up when
    // none is given.
    SessionFile session(const std::string& started = "2025-03-01T08:15:30", bool archived = false,
                        std::optional<std::string> uuid = std::nullopt);

    // state_<n>.sqlite with a `threads` table of the given columns (no declared types, so values
    // keep the kind they are given).
    IndexDatabase index(unsigned n, std::vector<std::string> columns = IndexDatabase::all_columns());
    // The same under any file name in the folder (for names the scanner must refuse).
    IndexDatabase index_named(const std::string& file_name,
                              std::vector<std::string> columns = IndexDatabase::all_columns());

private:
    std::filesystem::path root_;
    unsigned next_uuid_ = 1;
};

}  // namespace qm::test
