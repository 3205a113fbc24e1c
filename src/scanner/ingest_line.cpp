#include "scanner/ingest_line.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "common/time_text.h"
#include "common/utf8.h"
#include "scanner/browser_context.h"
#include "scanner/injected_context.h"
#include "scanner/message_twins.h"
#include "scanner/prompt_ids.h"
#include "scanner/prompt_record.h"
#include "scanner/sanitize_history.h"
#include "scanner/session_record.h"
#include "scanner/text_search.h"
#include "scanner/user_text.h"
#include "store/normalize_path.h"

namespace qm {
namespace {

// 9999-12-31T23:59:59Z: a create_time at or past it is not a real message time.
constexpr double create_time_limit_s = 253402300799.0;

// The source of a line that carries what the user typed, or none.
std::optional<std::string_view> prompt_source(const Record& r) {
    const Payload& p = *r.payload;
    if (r.type == "response_item" && p.type == "message" && p.role == "user") return prompt_source_response;
    if (r.type == "event_msg" && p.type == "user_message") return prompt_source_event;
    return std::nullopt;
}

// The message's own creation time when it carries one, else the line's time. A time whose year
// has more than four digits would be stored as text that is not RFC 3339, which the server
// refuses: it is no usable time.
std::optional<Instant> prompt_time(const Record& r) {
    const auto& meta = r.payload->internal_chat_message_metadata_passthrough;
    if (meta && meta->create_time) {
        const double x = *meta->create_time;
        if (!std::isfinite(x) || x < 0 || x >= create_time_limit_s) return std::nullopt;
        return Instant::from_ms(static_cast<std::int64_t>(std::round(x * 1000.0)));
    }
    auto parsed = parse_rfc3339(r.timestamp);
    if (!parsed || !rfc3339_representable(*parsed)) return std::nullopt;
    return *parsed;
}

// What the stored copies of a prompt under another fingerprint came to.
enum class OlderCopies {
    none,      // none stands for this line
    found,     // one was rewritten into this prompt, or is this prompt in the form an earlier build stored
    id_clash,  // none was rewritten: one would take an id that another prompt holds
};

// Rewrites every stored copy of the same message under another fingerprint (same project,
// session, time and kind) that is the unsanitised form of `record`, and looks for one that is
// `record` as earlier builds stored a response item: with its image labels and with line feeds
// between its parts (message_twins.h). Such a row stays as it is.
Result<OlderCopies> absorb_older_copies(Store& store, const PromptRecord& record, Instant now) {
    auto& db = store.db();
    bool found = false, clash = false;
    std::string last_id;
    for (;;) {
        std::optional<ExistingPrompt> row;
        {
            QM_TRY_ASSIGN(sql::Statement q,
                          db.cached("SELECT p.id,p.fingerprint,p.content,f.excluded,f.upload_state,f.decision FROM "
                                    "prompts p JOIN fingerprints f ON f.fingerprint=p.fingerprint WHERE p.project=?1 "
                                    "AND p.session_id=?2 AND p.ts_ms=?3 AND p.source=?4 AND p.fingerprint!=?5 AND "
                                    "p.id>?6 ORDER BY p.id LIMIT 1"));
            QM_TRY(q.bind(1, std::string_view(record.project)));
            QM_TRY(q.bind(2, std::string_view(record.session_id)));
            QM_TRY(q.bind(3, record.ts_ms));
            QM_TRY(q.bind(4, std::string_view(record.source)));
            QM_TRY(q.bind(5, std::string_view(record.fingerprint)));
            QM_TRY(q.bind(6, std::string_view(last_id)));
            QM_TRY_ASSIGN(const bool more, q.step());
            if (!more) break;
            row = existing_prompt_from_row(q);
        }
        QM_TRY_ASSIGN(const SanitizeOutcome outcome, sanitize_browser_history(store, record, *row, now));
        if (outcome == SanitizeOutcome::rewritten) found = true;
        if (outcome == SanitizeOutcome::id_clash) clash = true;
        if (outcome == SanitizeOutcome::not_rewritten && record.source == prompt_source_response &&
            same_message_twice(row->content, record.content)) {
            found = true;
        }
        last_id = std::move(row->id);
    }
    if (found) return OlderCopies::found;
    return clash ? OlderCopies::id_clash : OlderCopies::none;
}

// The stored prompt under the same id but another fingerprint, if any.
Result<std::optional<ExistingPrompt>> same_id_other_text(sql::Database& db, const PromptRecord& record) {
    QM_TRY_ASSIGN(sql::Statement q,
                  db.cached("SELECT p.id,p.fingerprint,p.content,f.excluded,f.upload_state,f.decision FROM prompts p "
                            "JOIN fingerprints f ON f.fingerprint=p.fingerprint WHERE p.id=?1 AND p.fingerprint!=?2"));
    QM_TRY(q.bind(1, std::string_view(record.id)));
    QM_TRY(q.bind(2, std::string_view(record.fingerprint)));
    QM_TRY_ASSIGN(const bool found, q.step());
    if (!found) return std::optional<ExistingPrompt>();
    return std::optional<ExistingPrompt>(existing_prompt_from_row(q));
}

// The same message from the other kind of line at most 2000 ms away, either way: with the same
// fingerprint, or a response item as earlier builds stored it (message_twins.h).
Result<bool> stored_from_other_kind(sql::Database& db, const PromptRecord& record) {
    {
        QM_TRY_ASSIGN(sql::Statement q,
                      db.cached("SELECT EXISTS(SELECT 1 FROM prompts WHERE session_id=?1 AND fingerprint=?2 AND "
                                "source!=?3 AND abs(ts_ms-?4)<=2000)"));
        QM_TRY(q.bind(1, std::string_view(record.session_id)));
        QM_TRY(q.bind(2, std::string_view(record.fingerprint)));
        QM_TRY(q.bind(3, std::string_view(record.source)));
        QM_TRY(q.bind(4, record.ts_ms));
        QM_TRY_ASSIGN(const bool row, q.step());
        if (row && q.column_int64(0) != 0) return true;
    }
    QM_TRY_ASSIGN(sql::Statement q,
                  db.cached("SELECT content FROM prompts WHERE session_id=?1 AND ts_ms BETWEEN ?2-2000 AND ?2+2000 "
                            "AND project=?3 AND source!=?4"));
    QM_TRY(q.bind(1, std::string_view(record.session_id)));
    QM_TRY(q.bind(2, record.ts_ms));
    QM_TRY(q.bind(3, std::string_view(record.project)));
    QM_TRY(q.bind(4, std::string_view(record.source)));
    const bool is_response = record.source == prompt_source_response;
    for (;;) {
        QM_TRY_ASSIGN(const bool row, q.step());
        if (!row) return false;
        // Read in place: the stored copy of a huge prompt is not held a second time.
        const std::string_view stored = q.column_text_view(0);
        if (is_response ? same_message_twice(record.content, stored) : same_message_twice(stored, record.content)) {
            return true;
        }
    }
}

// The most bytes the row takes in SQLite's record format: its texts, two 64-bit integers and a
// header of at most nine bytes per column and nine for its own size.
std::uint64_t row_bytes(const PromptRecord& r) {
    return r.id.size() + r.fingerprint.size() + r.project.size() + r.session_id.size() + r.session_title.size() +
           r.timestamp.size() + r.content.size() + r.preview.size() + r.source.size() + 2 * 8 + 12 * 9;
}

// True when the prompt row was inserted, false when its id was already stored.
Result<bool> insert_prompt(sql::Database& db, const PromptRecord& r) {
    {
        QM_TRY_ASSIGN(sql::Statement s, db.cached("INSERT OR IGNORE INTO fingerprints(fingerprint,updated_at) VALUES(?1,?2)"));
        QM_TRY(s.bind(1, std::string_view(r.fingerprint)));
        QM_TRY(s.bind(2, std::string_view(r.timestamp)));
        QM_TRY(s.run());
    }
    QM_TRY_ASSIGN(sql::Statement s, db.cached("INSERT OR IGNORE INTO prompts VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"));
    QM_TRY(s.bind(1, std::string_view(r.id)));
    QM_TRY(s.bind(2, std::string_view(r.fingerprint)));
    QM_TRY(s.bind(3, std::string_view(r.project)));
    QM_TRY(s.bind(4, std::string_view(r.session_id)));
    QM_TRY(s.bind(5, std::string_view(r.session_title)));
    QM_TRY(s.bind(6, std::string_view(r.timestamp)));
    QM_TRY(s.bind(7, r.ts_ms));
    QM_TRY(s.bind_text_unowned(8, r.content));
    QM_TRY(s.bind(9, std::string_view(r.preview)));
    QM_TRY(s.bind(10, r.chars));
    QM_TRY(s.bind(11, std::string_view(r.source)));
    QM_TRY(s.run());
    return db.changes() == 1;
}

}  // namespace

Result<LineOutcome> ingest_line(Store& store, LineBuffer& line, FileContext& context, const CollectionCutoffs& cutoffs,
                                IngestCounts& counts, Instant now) {
    QM_TRY_ASSIGN(const std::optional<Record> read, read_line_record(line));
    if (!read) return LineOutcome::unreadable;
    return ingest_record(store, *read, [&line] { return LineReader::open(line); }, context, cutoffs, counts, now);
}

Result<LineOutcome> ingest_record(Store& store, const Record& record, const LineRereader& reread, FileContext& context,
                                  const CollectionCutoffs& cutoffs, IngestCounts& counts, Instant now) {
    if (record.type == "turn_context") {
        if (record.payload && !record.payload->cwd.empty()) context.cwd = normalize_path(record.payload->cwd);
        return LineOutcome::read;
    }
    // Sub-agent sessions are not what the user typed; the file reader already keeps them out.
    if (context.subagent) return LineOutcome::read;
    // An unknown folder is no project key to look up.
    const std::optional<std::string_view> folder =
        context.cwd.empty() ? std::nullopt : std::optional<std::string_view>(context.cwd);
    const std::optional<Instant> cutoff = rule_cutoff_for(cutoffs, folder, context.session_id);
    if (!cutoff) return LineOutcome::read;
    if (!record.payload || record.replayed || record.payload->replayed || record.payload->is_replay) {
        return LineOutcome::read;
    }
    const std::optional<std::string_view> source = prompt_source(record);
    if (!source) return LineOutcome::read;
    const std::optional<Instant> at = prompt_time(record);
    if (!at || *at < *cutoff) return LineOutcome::read;

    // A prompt may be hundreds of megabytes: its text is built once and then moved, never copied,
    // so that it is held at most twice (once more by SQLite while the row is written). A text past
    // the archive's limit is not built beyond it: it is refused whatever the rest holds.
    auto& db = store.db();
    std::optional<std::string> text;
    {
        QM_TRY_ASSIGN(LineReader bytes, reread());
        auto typed = read_user_text(bytes, record, static_cast<std::size_t>(db.length_limit()));
        if (!typed.ok()) {
            if (bytes.failed()) return std::move(typed).error();
            return LineOutcome::unreadable;
        }
        if (!*typed) return LineOutcome::read;
        if ((*typed)->over_limit) return LineOutcome::too_large;
        text = strip_browser_context(std::move((*typed)->text));
    }
    if (!text || trim_white_space(*text).empty()) return LineOutcome::read;
    const auto& meta = record.payload->internal_chat_message_metadata_passthrough;
    const bool kinds_known = meta && meta->content_item_kinds;
    if ((*source == prompt_source_event || !kinds_known) && is_injected_context(*text)) return LineOutcome::read;

    PromptRecord r;
    r.project = project_key(context);
    r.timestamp = rfc3339_millis(*at);
    r.source = std::string(*source);
    {
        // Only a text with carriage return + line feed pairs needs a normalised copy.
        const std::optional<std::string> normalised =
            text_contains(*text, "\r\n") ? std::optional<std::string>(normalize_line_breaks(*text)) : std::nullopt;
        const std::string_view norm = normalised ? std::string_view(*normalised) : std::string_view(*text);
        r.fingerprint = prompt_fingerprint(r.project, norm);
        r.id = !record.payload->id.empty()
                   ? prompt_id_from_item(r.project, context.session_id, record.payload->id)
                   : prompt_id_from_text(r.project, context.session_id, r.timestamp, r.source, norm);
    }
    r.session_id = context.session_id;
    r.session_title = !context.title.empty() ? context.title : context.session_id;
    r.ts_ms = at->ms();
    r.content = std::move(*text);
    set_preview_and_chars(r);

    if (row_bytes(r) > static_cast<std::uint64_t>(db.length_limit())) return LineOutcome::too_large;
    // An id clash is passed over like any line that cannot be stored: Codex does not rewrite the
    // line, so failing here would stop every later scan at it.
    QM_TRY_ASSIGN(const std::optional<ExistingPrompt> clash, same_id_other_text(db, r));
    if (clash) {
        QM_TRY_ASSIGN(const SanitizeOutcome outcome, sanitize_browser_history(store, r, *clash, now));
        if (outcome == SanitizeOutcome::id_clash) return LineOutcome::id_clash;
        if (outcome == SanitizeOutcome::rewritten) {
            ++counts.skipped;
            return LineOutcome::read;
        }
    } else {
        QM_TRY_ASSIGN(const OlderCopies older, absorb_older_copies(store, r, now));
        if (older == OlderCopies::id_clash) return LineOutcome::id_clash;
        if (older == OlderCopies::found) {
            ++counts.skipped;
            return LineOutcome::read;
        }
    }
    QM_TRY_ASSIGN(const bool duplicate, stored_from_other_kind(db, r));
    if (duplicate) {
        ++counts.skipped;
        return LineOutcome::read;
    }
    QM_TRY_ASSIGN(const bool inserted, insert_prompt(db, r));
    ++(inserted ? counts.added : counts.skipped);
    return LineOutcome::read;
}

}  // namespace qm
