#pragma once
// What the archive knows of one session (FileContext), built from the session header and the
// agent index's hint, and its compact JSON form kept in the file's cursor.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "scanner/session_record.h"

namespace qm {

inline constexpr std::size_t title_max_chars = 300;
inline constexpr std::size_t hint_id_max_chars = 128;

struct FileContext {
    std::string session_id;
    std::string cwd;    // normalised; empty when unknown
    std::string title;  // at most title_max_chars characters
    bool subagent = false;
    bool operator==(const FileContext&) const = default;
};

// What the agent's index database says of a session file; empty for a file found by walking.
struct ThreadHint {
    std::string id;     // at most hint_id_max_chars characters
    std::string title;  // at most title_max_chars characters
    bool subagent = false;
};

// false for a source naming a sub-agent, a compaction, a review or a non-interactive run.
bool is_user_source(std::string_view source);

// None unless the record is a "session_meta" line with a payload.
std::optional<FileContext> file_context_from_header(const Record& header, const ThreadHint& hint);

// {"session_id":…,"cwd":…,"title":…,"subagent":…} without spaces.
std::string file_context_json(const FileContext& context);

// All four keys required (or an array of exactly four values); unknown keys skipped.
Result<FileContext> file_context_from_json(std::string_view text);

}  // namespace qm
