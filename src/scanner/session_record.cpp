/*
 * Turns one JSON session-log line into a Record by pulling values straight from a byte reader.
 * read_record drives the work: the pull_value overload for Record hands nested values to those for
 * Payload, SessionSource, MessageMetadata and the content kinds, each filling its part in place.
 * The first error is passed up unchanged through every level. The two LineBuffer entry points
 * differ only in how they report a line that does not parse.
 */
#include "scanner/session_record.h"

#include "scanner_json/json_pull_struct.h"

namespace qm {

// The exact test comes first because "user.text" also begins with "user.". So "user.text2" gives
// other_user, while "user" without the dot gives other.
ContentKind content_kind(std::string_view text) {
    if (text == "user.text") return ContentKind::user_text;
    if (text.starts_with("user.")) return ContentKind::other_user;
    return ContentKind::other;
}

namespace json {

// Declared here, not in an unnamed namespace: the field templates find them by argument-dependent
// lookup, which does not look into unnamed namespaces.
Status pull_value(PullReader& r, SessionSource& out);
Status pull_value(PullReader& r, std::vector<ContentKind>& out);
Status pull_value(PullReader& r, MessageMetadata& out);
Status pull_value(PullReader& r, Payload& out);
Status pull_value(PullReader& r, Record& out);

namespace {
// Only the first bytes decide a kind; ten characters are enough to tell "user.text" from longer.
constexpr std::size_t kind_chars = 10;
}  // namespace

Status pull_value(PullReader& r, SessionSource& out) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    switch (kind) {
        case PullKind::null:
            QM_TRY(r.consume_null());
            out = {};
            return ok();
        case PullKind::string:
            QM_TRY(r.read_string(out.text));
            out.subagent = out.text.find("subagent") != std::string::npos;
            return ok();
        case PullKind::object:
            out = {};
            QM_TRY(r.begin_object());
            for (;;) {
                QM_TRY_ASSIGN(const bool member, r.next_member());
                if (!member) return ok();
                // The member's value plays no part: {"subagent":null} marks a sub-agent as
                // {"subagent":{}} does. It must still be skipped, or the next call to next_member
                // would not stand at a member.
                if (r.key_whole() && r.key() == "subagent") out.subagent = true;
                QM_TRY(r.skip_value());
            }
        default: return r.invalid_type("a session source");
    }
}

Status pull_value(PullReader& r, std::vector<ContentKind>& out) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind != PullKind::array) return r.invalid_type("a sequence");
    out.clear();
    QM_TRY(r.begin_array());
    std::string text;
    for (;;) {
        QM_TRY_ASSIGN(const bool element, r.next_element());
        if (!element) return ok();
        // Nine characters would not do: "user.textual" would be cut to "user.text" and pass for
        // user text, whereas ten leave "user.textu", which is other_user.
        QM_TRY(r.read_string_prefix(text, kind_chars, "a content kind"));
        out.push_back(content_kind(text));
    }
}

Status pull_value(PullReader& r, MessageMetadata& out) {
    return read_struct(r, "struct MessageMetadata",
                       {pull_nullable("content_item_kinds", out.content_item_kinds),
                        pull_nullable("create_time", out.create_time)});
}

Status pull_value(PullReader& r, Payload& out) {
    // Keep this list in the order of Payload's declaration: in the array form a value is known
    // only by its position.
    return read_struct(r, "struct Payload",
                       {pull_nullable("type", out.type), pull_nullable("role", out.role), pull_nullable("id", out.id),
                        pull_nullable("title", out.title), pull_nullable("cwd", out.cwd),
                        pull_nullable("source", out.source), pull_nullable("thread_source", out.thread_source),
                        pull_nullable("agent_path", out.agent_path), pull_nullable("replayed", out.replayed),
                        pull_nullable("is_replay", out.is_replay),
                        pull_nullable("internal_chat_message_metadata_passthrough",
                                      out.internal_chat_message_metadata_passthrough)});
}

Status pull_value(PullReader& r, Record& out) {
    return read_struct(r, "struct Record",
                       {pull_nullable("type", out.type), pull_nullable("timestamp", out.timestamp),
                        pull_nullable("replayed", out.replayed), pull_nullable("payload", out.payload)});
}

Status pull_part(PullReader& r, std::string& type, const std::function<Status(PullReader&)>& read_text) {
    return read_struct(r, "struct Part", {pull_nullable("type", type), {"text", Presence::nullable, read_text}});
}

}  // namespace json

Result<Record> read_record(ByteReader& in) {
    json::PullReader r(in);
    Record record;
    QM_TRY(json::pull_value(r, record));
    // Without this, a line such as {} {} would pass as its first value.
    QM_TRY(r.finish());
    return record;
}

Result<Record> read_session_header(LineBuffer& line) {
    QM_TRY_ASSIGN(LineReader reader, LineReader::open(line));
    return read_record(reader);
}

Result<std::optional<Record>> read_line_record(LineBuffer& line) {
    QM_TRY_ASSIGN(LineReader reader, LineReader::open(line));
    auto record = read_record(reader);
    if (record.ok()) return std::optional<Record>(std::move(record).value());
    // Asked only after a failed parse: a failed file read also surfaces as a parse error, and must
    // not pass for a line that is merely no record.
    if (reader.failed()) return std::move(record).error();
    return std::optional<Record>();
}

}  // namespace qm
