#include "scanner/sanitize_history.h"

#include <optional>
#include <string>

#include "common/time_text.h"
#include "common/utf8.h"
#include "scanner/browser_context.h"
#include "scanner/prompt_ids.h"

namespace qm {
namespace {

// The defaults stand in for a fingerprint without a row. They are neutral in the merge: not
// excluded, the lowest upload state and no decision leave the other side's values to prevail.
struct FingerprintState {
    bool excluded = false;
    std::string upload_state = "pending";
    std::string decision;
};

// `excluded` is already the two sides' flags combined, so exclusion beats permission: "keyword" on
// an excluded side with "manual_allowed" on the other gives "keyword". An excluded pair without
// "keyword" becomes "manual_excluded", whatever the two texts were.
std::string merged_decision(bool excluded, std::string_view a, std::string_view b) {
    if (excluded) return a == "keyword" || b == "keyword" ? "keyword" : "manual_excluded";
    return a == "manual_allowed" || b == "manual_allowed" ? "manual_allowed" : "";
}

// 'failed' and anything unknown start over as 'pending'.
std::string merged_upload_state(std::string_view a, std::string_view b) {
    // Doubt outranks success: "uploaded" merged with "uncertain" stays "uncertain", so an
    // unsettled upload is not hidden by the other side's finished one.
    if (a == "uncertain" || b == "uncertain") return "uncertain";
    if (a == "uploaded" || b == "uploaded") return "uploaded";
    return "pending";
}

// Recomputes the cleaning instead of relying on the caller's record. A stored text in which no
// context is found is refused even when it equals `cleaned`, and so is one that cannot be
// stripped.
bool cleans_to(std::string_view stored, std::string_view cleaned) {
    if (!find_browser_context(stored)) return false;
    const auto stripped = strip_browser_context(stored);
    return stripped && *stripped == cleaned;
}

// A missing row is an empty optional, not an error, so the caller can fall back to the default
// state.
Result<std::optional<FingerprintState>> fingerprint_state(sql::Database& db, std::string_view fingerprint) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT excluded,upload_state,decision FROM fingerprints WHERE fingerprint=?1"));
    QM_TRY(q.bind(1, fingerprint));
    QM_TRY_ASSIGN(const bool row, q.step());
    if (!row) return std::optional<FingerprintState>();
    return std::optional<FingerprintState>(FingerprintState{q.column_int64(0) != 0, q.column_text(1), q.column_text(2)});
}

// Holds references to the caller's two records, so it must not outlive the call that builds it.
// `target_exists` means that a different row already has the cleaned id with the same fingerprint
// and content.
struct Rewrite {
    const PromptRecord& cleaned;
    const ExistingPrompt& stored;
    bool target_exists = false;
    FingerprintState merged;
    std::string updated_at;
};

Status write_rewrite(sql::Database& db, const Rewrite& w) {
    {
        // Overwriting an existing row loses nothing, because `merged` already includes the state
        // that row had.
        QM_TRY_ASSIGN(sql::Statement s,
                      db.cached("INSERT INTO fingerprints(fingerprint,excluded,upload_state,updated_at,decision) "
                                "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(fingerprint) DO UPDATE SET "
                                "excluded=excluded.excluded,upload_state=excluded.upload_state,"
                                "updated_at=excluded.updated_at,decision=excluded.decision"));
        QM_TRY(s.bind(1, std::string_view(w.cleaned.fingerprint)));
        QM_TRY(s.bind(2, w.merged.excluded ? 1 : 0));
        QM_TRY(s.bind(3, std::string_view(w.merged.upload_state)));
        QM_TRY(s.bind(4, std::string_view(w.updated_at)));
        QM_TRY(s.bind(5, std::string_view(w.merged.decision)));
        QM_TRY(s.run());
    }
    // What the server acknowledged for the old text belongs to the cleaned one too; rows the new
    // fingerprint already has win.
    for (std::string_view copy : {
             "INSERT OR IGNORE INTO server_receipts SELECT identity,?1,id,ack_at FROM server_receipts WHERE fingerprint=?2",
             "INSERT OR IGNORE INTO server_origins SELECT identity,?1,remote_id,remote_fingerprint FROM server_origins "
             "WHERE fingerprint=?2",
         }) {
        QM_TRY_ASSIGN(sql::Statement s, db.cached(copy));
        QM_TRY(s.bind(1, std::string_view(w.cleaned.fingerprint)));
        QM_TRY(s.bind(2, std::string_view(w.stored.fingerprint)));
        QM_TRY(s.run());
    }
    // The cleaned prompt is already stored under its own id, so the old row is a duplicate.
    // Keeping it and renaming it below would give two rows one id.
    if (w.target_exists) {
        QM_TRY_ASSIGN(sql::Statement s, db.cached("DELETE FROM prompts WHERE id=?1"));
        QM_TRY(s.bind(1, std::string_view(w.stored.id)));
        QM_TRY(s.run());
    }
    PromptRecord row = w.cleaned;
    set_preview_and_chars(row);
    // Session, project and time columns keep their stored values. Without an existing target the
    // row is found by its old id and renamed; with one, the surviving row is found by the cleaned
    // id, which then stays the same.
    QM_TRY_ASSIGN(sql::Statement s,
                  db.cached("UPDATE prompts SET id=?1,fingerprint=?2,content=?3,preview=?4,chars=?5 WHERE id=?6"));
    QM_TRY(s.bind(1, std::string_view(row.id)));
    QM_TRY(s.bind(2, std::string_view(row.fingerprint)));
    QM_TRY(s.bind(3, std::string_view(row.content)));
    QM_TRY(s.bind(4, std::string_view(row.preview)));
    QM_TRY(s.bind(5, row.chars));
    QM_TRY(s.bind(6, std::string_view(w.target_exists ? row.id : w.stored.id)));
    return s.run();
}

}  // namespace

Result<SanitizeOutcome> sanitize_browser_history(Store& store, const PromptRecord& cleaned,
                                                 const ExistingPrompt& stored, Instant now) {
    if (!cleans_to(stored.content, cleaned.content)) return SanitizeOutcome::not_rewritten;
    auto& db = store.db();
    // Outside a transaction the rewrite is one of its own, holding the write lock from before the
    // reads it rests on; inside one it is a savepoint, so that a failure leaves the caller's work.
    std::optional<sql::Transaction> own;
    if (sqlite3_get_autocommit(db.raw()) != 0) {
        QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
        own.emplace(std::move(tx));
    }

    Rewrite w{cleaned, stored, false, {}, {}};
    if (cleaned.id != stored.id) {
        QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT fingerprint=?2 AND content=?3 FROM prompts WHERE id=?1"));
        QM_TRY(q.bind(1, std::string_view(cleaned.id)));
        QM_TRY(q.bind(2, std::string_view(cleaned.fingerprint)));
        QM_TRY(q.bind(3, std::string_view(cleaned.content)));
        QM_TRY_ASSIGN(const bool row, q.step());
        if (row) {
            if (q.column_int64(0) == 0) return SanitizeOutcome::id_clash;
            w.target_exists = true;
        }
    }

    QM_TRY_ASSIGN(const auto current, fingerprint_state(db, cleaned.fingerprint));
    const FingerprintState theirs = current.value_or(FingerprintState{});
    w.merged.excluded = stored.excluded || theirs.excluded;
    w.merged.decision = merged_decision(w.merged.excluded, stored.decision, theirs.decision);
    w.merged.upload_state = merged_upload_state(stored.upload_state, theirs.upload_state);
    w.updated_at = rfc3339_millis(now);

    if (own) {
        QM_TRY(write_rewrite(db, w));  // a failure rolls `own` back
        QM_TRY(own->commit());
        return SanitizeOutcome::rewritten;
    }
    QM_TRY(db.exec("SAVEPOINT sanitize_browser_history"));
    Status written = write_rewrite(db, w);
    if (written.ok()) written = db.exec("RELEASE sanitize_browser_history");
    if (!written.ok()) {
        (void)db.exec("ROLLBACK TO sanitize_browser_history; RELEASE sanitize_browser_history");
        return std::move(written).error();
    }
    return SanitizeOutcome::rewritten;
}

namespace {

// Besides the stored prompt, these are the values needed to recompute its fingerprint and id.
struct Candidate {
    ExistingPrompt stored;
    std::string project, session_id, session_title, timestamp, source;
};

// Continues by id rather than by offset, so rows renamed or deleted between calls do not shift the
// position. The first six columns must keep the order existing_prompt_from_row reads. The marker
// search only narrows the choice; strip_browser_context decides.
Result<std::optional<Candidate>> next_candidate(sql::Database& db, std::string_view after_id, std::int64_t after_rowid) {
    QM_TRY_ASSIGN(sql::Statement q,
                  db.cached("SELECT p.id,p.fingerprint,p.content,f.excluded,f.upload_state,f.decision,p.project,"
                            "p.session_id,p.session_title,p.timestamp,p.source FROM prompts p JOIN fingerprints f "
                            "USING(fingerprint) WHERE p.id>?1 AND p.rowid>?2 AND "
                            "instr(p.content,'<in-app-browser-context')>0 ORDER BY p.id LIMIT 1"));
    QM_TRY(q.bind(1, after_id));
    QM_TRY(q.bind(2, after_rowid));
    QM_TRY_ASSIGN(const bool row, q.step());
    if (!row) return std::optional<Candidate>();
    return std::optional<Candidate>(Candidate{existing_prompt_from_row(q), q.column_text(6), q.column_text(7),
                                              q.column_text(8), q.column_text(9), q.column_text(10)});
}

}  // namespace

Result<std::uint64_t> resanitize_stored_prompts(Store& store, Instant now, std::int64_t after_rowid) {
    auto& db = store.db();
    std::uint64_t count = 0;
    std::string last_id;
    for (;;) {
        QM_TRY_ASSIGN(std::optional<Candidate> c, next_candidate(db, last_id, after_rowid));
        if (!c) return count;
        last_id = c->stored.id;

        auto cleaned = strip_browser_context(c->stored.content);
        if (!cleaned || *cleaned == c->stored.content || trim_white_space(*cleaned).empty()) continue;

        PromptRecord record;
        const std::string old_norm = normalize_line_breaks(c->stored.content);
        const std::string norm = normalize_line_breaks(*cleaned);
        record.fingerprint = prompt_fingerprint(c->project, norm);
        // An id derived from the text follows the text; one from the line's own id stays.
        const bool id_from_text =
            c->stored.id == prompt_id_from_text(c->project, c->session_id, c->timestamp, c->source, old_norm);
        record.id = id_from_text ? prompt_id_from_text(c->project, c->session_id, c->timestamp, c->source, norm)
                                 : c->stored.id;
        QM_TRY_ASSIGN(const Instant at, parse_rfc3339(c->timestamp));
        record.ts_ms = at.ms();
        record.content = std::move(*cleaned);
        record.project = std::move(c->project);
        record.session_id = std::move(c->session_id);
        record.session_title = std::move(c->session_title);
        record.timestamp = std::move(c->timestamp);
        record.source = std::move(c->source);

        QM_TRY_ASSIGN(const SanitizeOutcome outcome, sanitize_browser_history(store, record, c->stored, now));
        if (outcome == SanitizeOutcome::id_clash) return Error(std::string(sanitize_id_clash_message));
        if (outcome == SanitizeOutcome::rewritten) ++count;
    }
}

}  // namespace qm
