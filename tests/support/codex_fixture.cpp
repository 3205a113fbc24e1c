/*
 * Builds a Codex home folder on disk for tests: session logs with one JSON record per line, and
 * SQLite index databases with a threads table. CodexHome picks the paths and hands out SessionFile
 * and IndexDatabase objects, whose chainable methods add records and rows. Most session records
 * are wrapped by record and written through line, while the bulky ones are dumped with a marker
 * and streamed around it by append_filled. Nothing stays open between calls: each write opens the
 * file or database again, so a test can read the result after any step. Failures that are detected
 * here are thrown as std::runtime_error.
 */
#include "support/codex_fixture.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "common/sqlite.h"

namespace qm::test {
namespace {

// Holds the place of a large value while the record is dumped. It contains nothing that JSON
// escapes, so find still locates it in the text, and it must not occur earlier in the record.
constexpr std::string_view fill_marker = "@@FILL@@";

// The compact form has no line breaks and escapes those inside strings, so one record is always
// one line of the file.
std::string dump(const ojson& value) { return value.dump(); }

// Members of `extra` after those of `base`.
ojson merged(ojson base, const ojson& extra) {
    // A key that is already in base gets the value from extra, which lets a test override a
    // default field as well as add one.
    for (const auto& [key, value] : extra.items()) base[key] = value;
    return base;
}

// Wraps a payload in the envelope shared by the session records: timestamp, type, payload.
ojson record(const std::string& type, const std::string& timestamp, ojson payload) {
    ojson line = ojson::object();
    line["timestamp"] = timestamp;
    line["type"] = type;
    line["payload"] = std::move(payload);
    return line;
}

// Turns a failed Status into an exception, which also works in constructors and in methods that
// return a value, where ASSERT macros cannot be used.
void check(const Status& s, const char* what) {
    if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.error().chain());
}

}  // namespace

// Creates the missing folders and an empty file, so size() works before the first record. A file
// already at this path is emptied.
SessionFile::SessionFile(std::filesystem::path path, std::string uuid, std::string started)
    : path_(std::move(path)), uuid_(std::move(uuid)), started_(std::move(started)) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary | std::ios::trunc);
}

std::uint64_t SessionFile::size() const { return std::filesystem::file_size(path_); }

// Writes the bytes exactly as given and adds no line break; callers that want a complete line pass
// one.
void SessionFile::append(std::string_view bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path_.string());
}

// Writes one line made of prefix, exactly count bytes of repeated filler, and suffix. The filler
// goes out in blocks, so even a huge line needs only about 64 KiB of memory. The filler must not
// be empty, or the loop that builds the block would never end.
void SessionFile::append_filled(std::string_view prefix, std::string_view filler, std::size_t count,
                                std::string_view suffix) const {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    std::string piece;
    while (piece.size() < 65536) piece += filler;
    // The block holds whole repeats of the filler, so the pattern runs on unbroken from one block
    // to the next. With an 8-byte filler and a count of 100000, the writes are 65536 and then
    // 34464 bytes.
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, piece.size());
        out.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.write(suffix.data(), static_cast<std::streamsize>(suffix.size()));
    out.put('\n');
    if (!out) throw std::runtime_error("cannot append to " + path_.string());
}

// Writes the session_meta record. Unset optional fields are left out rather than written as null,
// and meta.extra is merged last, so it can replace anything set before it.
SessionFile& SessionFile::header(const SessionMeta& meta) {
    ojson payload = ojson::object();
    payload["id"] = meta.id.value_or(uuid_);
    payload["timestamp"] = meta.timestamp.value_or(started_ + ".000Z");
    if (meta.cwd) payload["cwd"] = *meta.cwd;
    payload["originator"] = meta.originator;
    payload["cli_version"] = meta.cli_version;
    if (meta.instructions) payload["instructions"] = *meta.instructions;
    // A discarded JSON value stands for "no source", which leaves null free to be written as a
    // real value.
    if (!meta.source.is_discarded()) payload["source"] = meta.source;
    if (meta.title) payload["title"] = *meta.title;
    if (meta.thread_source) payload["thread_source"] = *meta.thread_source;
    if (meta.agent_path) payload["agent_path"] = *meta.agent_path;
    payload = merged(std::move(payload), meta.extra);
    // The envelope keeps the session's start time even when meta.timestamp changes the one in the
    // payload.
    return line(record("session_meta", started_ + ".000Z", std::move(payload)));
}

// Writes one user message with a content item for each text.
SessionFile& SessionFile::user_response(const std::vector<std::string>& texts, const std::string& timestamp,
                                        const ojson& extra_payload) {
    // Starting from an explicit array makes an empty texts list come out as [] and not as null.
    ojson content = ojson::array();
    for (const std::string& t : texts) content.push_back({{"type", "input_text"}, {"text", t}});
    ojson payload = {{"type", "message"}, {"role", "user"}, {"content", std::move(content)}};
    return line(record("response_item", timestamp, merged(std::move(payload), extra_payload)));
}

SessionFile& SessionFile::assistant_response(const std::string& text, const std::string& timestamp) {
    ojson payload = {{"type", "message"},
                     {"role", "assistant"},
                     {"content", ojson::array({{{"type", "output_text"}, {"text", text}}})}};
    return line(record("response_item", timestamp, std::move(payload)));
}

// Writes only the event form of a user message. A log that should hold the same prompt as a
// response item too needs a user_response call as well.
SessionFile& SessionFile::user_event(const std::string& message, const std::string& timestamp,
                                     const ojson& extra_payload) {
    ojson payload = {{"type", "user_message"}, {"message", message}, {"images", ojson::array()}};
    return line(record("event_msg", timestamp, merged(std::move(payload), extra_payload)));
}

SessionFile& SessionFile::turn_context(const std::string& cwd, const std::string& timestamp) {
    ojson payload = {{"cwd", cwd},
                     {"approval_policy", "on-request"},
                     {"sandbox_policy", {{"mode", "workspace-write"}, {"network_access", false}}},
                     {"model", "gpt-5-codex"},
                     {"summary", "auto"}};
    return line(record("turn_context", timestamp, std::move(payload)));
}

SessionFile& SessionFile::compacted(const std::string& message, const std::string& timestamp) {
    return line(record("compacted", timestamp, {{"message", message}}));
}

// Makes encrypted_content exactly the given number of bytes; the whole line is longer by the rest
// of the record.
SessionFile& SessionFile::reasoning(std::size_t bytes, const std::string& timestamp) {
    ojson payload = {{"type", "reasoning"},
                     {"summary", ojson::array({{{"type", "summary_text"}, {"text", "**Planning**"}}})},
                     {"content", nullptr},
                     {"encrypted_content", std::string(fill_marker)}};
    const std::string text = dump(record("response_item", timestamp, std::move(payload)));
    const auto at = text.find(fill_marker);
    // The dumped text is split at the marker and the filler takes its place. The filler needs no
    // JSON escaping, so the line remains valid JSON.
    append_filled(std::string_view(text).substr(0, at), "gAAAAABo", bytes,
                  std::string_view(text).substr(at + fill_marker.size()));
    return *this;
}

// The given size covers the whole output string, including its data URL prefix.
SessionFile& SessionFile::function_call_output(std::size_t bytes, const std::string& timestamp) {
    ojson payload = {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", std::string(fill_marker)}};
    const std::string text = dump(record("response_item", timestamp, std::move(payload)));
    const auto at = text.find(fill_marker);
    static constexpr std::string_view data_url = "data:image/png;base64,";
    // The prefix is 22 bytes, so a size of 1000 leaves 978 of filler. At 22 or less the prefix is
    // written alone; without the test the unsigned subtraction would wrap to a huge count.
    const std::size_t count = bytes > data_url.size() ? bytes - data_url.size() : 0;
    append_filled(std::string(text.substr(0, at)) + std::string(data_url), "iVBORw0KGgo", count,
                  std::string_view(text).substr(at + fill_marker.size()));
    return *this;
}

// Writes a line whose full length, line break included, is exactly the given number of bytes, for
// tests that depend on exact sizes.
SessionFile& SessionFile::padded_line(std::size_t bytes) {
    const std::string text = dump(record("event_msg", started_ + ".000Z",
                                         {{"type", "token_count"}, {"padding", std::string(fill_marker)}}));
    // The length without any padding: the text less the 8-byte marker, plus one for the line
    // break. If the text has 120 bytes, fixed is 113, and a request for 200 gets 87 bytes of
    // padding.
    const std::size_t fixed = text.size() - fill_marker.size() + 1;
    if (bytes < fixed) throw std::runtime_error("padded line too short");
    const auto at = text.find(fill_marker);
    append_filled(std::string_view(text).substr(0, at), "x", bytes - fixed,
                  std::string_view(text).substr(at + fill_marker.size()));
    return *this;
}

SessionFile& SessionFile::line(const ojson& value) {
    append(dump(value) + "\n");
    return *this;
}

// Adds no line break, so whatever is appended next continues the same line unless the bytes end
// with one.
SessionFile& SessionFile::raw(std::string_view bytes) {
    append(bytes);
    return *this;
}

// Leaves the file as if a write had stopped halfway: the first half of the record's bytes and no
// line break. A record appended afterwards joins this broken line.
SessionFile& SessionFile::truncated_line(const ojson& value) {
    const std::string text = dump(value);
    append(std::string_view(text).substr(0, text.size() / 2));
    return *this;
}

// Writes a record that is well formed except for one byte that can never occur in UTF-8.
SessionFile& SessionFile::invalid_utf8_line(const std::string& timestamp) {
    const std::string text = dump(record("event_msg", timestamp, {{"type", "user_message"}, {"message", "bad @"}}));
    std::string bytes = text;
    // Swapped in after dumping, because dump throws on invalid UTF-8. The first '@' is the one
    // replaced, so the timestamp must not contain any.
    bytes[bytes.find('@')] = '\xff';
    append(bytes + "\n");
    return *this;
}

// Creates the threads table with just the given columns, so tests can imitate indexes that lack
// some. The names go into the SQL as they are, for example "CREATE TABLE threads(id,cwd)". A file
// that already has this table makes the constructor throw.
IndexDatabase::IndexDatabase(std::filesystem::path path, std::vector<std::string> columns)
    : path_(std::move(path)), columns_(std::move(columns)) {
    auto db = sql::Database::open(path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db.ok()) throw std::runtime_error("cannot create " + path_.string() + ": " + db.error().message());
    std::string create = "CREATE TABLE threads(";
    for (std::size_t i = 0; i < columns_.size(); ++i) create += (i ? "," : "") + columns_[i];
    create += ")";
    check(db->exec(create), "create threads");
}

// These names have to match the ones listed in add, which compares them exactly.
std::vector<std::string> IndexDatabase::all_columns() {
    return {"id",           "rollout_path", "title",         "cwd",       "source",    "thread_source",
            "agent_path",   "updated_at_ms", "updated_at",   "created_at_ms", "created_at"};
}

// Inserts the row's values for the columns this table has; values for other columns are dropped. A
// table column that add does not know is not named in the insert and so becomes NULL. At least one
// column must be known, since an insert with empty lists is not valid SQL.
IndexDatabase& IndexDatabase::add(const ThreadRow& row) {
    const std::pair<const char*, const SqlValue*> values[] = {
        {"id", &row.id},
        {"rollout_path", &row.rollout_path},
        {"title", &row.title},
        {"cwd", &row.cwd},
        {"source", &row.source},
        {"thread_source", &row.thread_source},
        {"agent_path", &row.agent_path},
        {"updated_at_ms", &row.updated_at_ms},
        {"updated_at", &row.updated_at},
        {"created_at_ms", &row.created_at_ms},
        {"created_at", &row.created_at},
    };
    std::vector<const SqlValue*> bound;
    std::string names, marks;
    for (const std::string& column : columns_) {
        for (const auto& [name, value] : values) {
            if (column != name) continue;
            names += (bound.empty() ? "" : ",") + column;
            marks += bound.empty() ? "?" : ",?";
            // Added last, because the two lines above use an empty list to tell that no comma is
            // needed yet. Columns id and cwd give "id,cwd" and "?,?".
            bound.push_back(value);
        }
    }
    auto db = sql::Database::open(path_.string(), SQLITE_OPEN_READWRITE);
    if (!db.ok()) throw std::runtime_error("cannot open " + path_.string() + ": " + db.error().message());
    auto stmt = db->prepare("INSERT INTO threads(" + names + ") VALUES(" + marks + ")");
    if (!stmt.ok()) throw std::runtime_error("insert thread: " + stmt.error().message());
    for (std::size_t i = 0; i < bound.size(); ++i) {
        // SQLite numbers parameters from 1.
        const int index = static_cast<int>(i) + 1;
        const Status s = std::visit(
            [&](const auto& v) -> Status {
                using V = std::decay_t<decltype(v)>;
                // An unset value is stored as NULL; text and the remaining types are bound as they
                // are, so a test decides the stored type of each cell.
                if constexpr (std::is_same_v<V, std::monostate>) return stmt->bind_null(index);
                else if constexpr (std::is_same_v<V, std::string>) return stmt->bind_text(index, v);
                else return stmt->bind(index, v);
            },
            *bound[i]);
        check(s, "bind thread");
    }
    check(stmt->run(), "insert thread");
    return *this;
}

// The folder has to exist before an index is created in it, since SQLite makes the file but not
// its parent folders.
CodexHome::CodexHome(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
}

// Creates an empty log named after its start time and id. The start must look like
// 2025-03-01T08:15:30, without a zone, because the path is cut from fixed positions and
// SessionFile appends ".000Z" to it. Repeating both start and id empties the earlier file.
SessionFile CodexHome::session(const std::string& started, bool archived, std::optional<std::string> uuid) {
    if (!uuid) {
        char text[40];
        // The counter fills the last 12 digits, so sessions made by one CodexHome get different
        // ids. The text is 36 characters and fits the buffer with its terminator.
        std::snprintf(text, sizeof text, "0199a1b2-c3d4-7e5f-8a6b-%012u", next_uuid_++);
        uuid = text;
    }
    // "2025-03-01T08:15:30" -> folder 2025/03/01, file time 2025-03-01T08-15-30.
    std::string file_time = started;
    // Position 11 is the first digit of the hour, after the date and the "T".
    for (std::size_t i = 11; i < file_time.size(); ++i) {
        if (file_time[i] == ':') file_time[i] = '-';
    }
    const std::string name = "rollout-" + file_time + "-" + *uuid + ".jsonl";
    // Archived sessions lie together in one folder, the others in year/month/day folders.
    const std::filesystem::path dir = archived ? archived_dir()
                                               : sessions_dir() / started.substr(0, 4) / started.substr(5, 2) /
                                                     started.substr(8, 2);
    return SessionFile(dir / name, *uuid, started);
}

// Only the number varies in the name: 5 gives state_5.sqlite in the root folder.
IndexDatabase CodexHome::index(unsigned n, std::vector<std::string> columns) {
    return index_named("state_" + std::to_string(n) + ".sqlite", std::move(columns));
}

IndexDatabase CodexHome::index_named(const std::string& file_name, std::vector<std::string> columns) {
    return IndexDatabase(root_ / file_name, std::move(columns));
}

}  // namespace qm::test
