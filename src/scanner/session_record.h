#pragma once
// The narrow record model a session-log line is read into. Tolerant of what it does not name
// (unknown keys are skipped without being built, missing keys take defaults, null reads as the
// default), strict about the JSON types of what it does name. Every record may also be written
// as a JSON array of its field values in declaration order.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "scanner/line_buffer.h"
#include "scanner_json/byte_reader.h"
#include "scanner_json/json_pull_reader.h"

namespace qm {

// The `source` of a header: a string (sub-agent when it contains "subagent"), an object
// (sub-agent when it has a member named "subagent"; text empty) or null.
struct SessionSource {
    std::string text;
    bool subagent = false;
};

// One entry of `content_item_kinds`, classified by its exact bytes.
enum class ContentKind {
    user_text,   // exactly "user.text"
    other_user,  // any other string beginning with "user."
    other,
};

struct MessageMetadata {
    std::optional<std::vector<ContentKind>> content_item_kinds;
    std::optional<double> create_time;  // seconds since 1970-01-01 UTC
};

// Keeps no message text: `content` and `message` are read by the user text view.
struct Payload {
    std::string type;
    std::string role;
    std::string id;
    std::string title;
    std::string cwd;
    SessionSource source;
    std::string thread_source;
    std::optional<std::string> agent_path;
    bool replayed = false;
    bool is_replay = false;
    std::optional<MessageMetadata> internal_chat_message_metadata_passthrough;
};

struct Record {
    std::string type;
    std::string timestamp;
    bool replayed = false;
    std::optional<Payload> payload;
};

ContentKind content_kind(std::string_view text);

// Exactly one JSON value as a Record, then only whitespace; nesting at most 128 levels.
Result<Record> read_record(ByteReader& in);

// read_record over the line's content, wherever it is held.
Result<Record> read_session_header(LineBuffer& line);
// The same, telling a line that is no record (none) from a failing read of its temporary file
// (the error).
Result<std::optional<Record>> read_line_record(LineBuffer& line);

namespace json {
// The next value as a Part ("struct Part"), one element of a response item's `content` array:
// its `type` into `type`, and its `text`, when present and not null, consumed by `read_text`, so
// that the caller decides where a text of any size goes.
Status pull_part(PullReader& r, std::string& type, const std::function<Status(PullReader&)>& read_text);
}  // namespace json

}  // namespace qm
