#include "store/prune.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "common/digest.h"
#include "store/pass_marks.h"
#include "store/target_binding.h"
#include "store/tracking_scope.h"

namespace qm {
namespace {

constexpr std::int64_t kKeepUntrackedMs = 604'800'000;  // seven days
constexpr std::string_view kSweepPass = "fingerprint sweep v1";
constexpr std::string_view kOldPromptsPass = "old prompts v1";

// A prompt no tracked project or conversation covers from its time on.
constexpr std::string_view kUncovered =
    " AND NOT EXISTS(SELECT 1 FROM allowed_projects a WHERE a.path=prompts.project AND a.cutoff_ms<=prompts.ts_ms) "
    "AND NOT EXISTS(SELECT 1 FROM allowed_conversations c WHERE c.session_id=prompts.session_id AND "
    "c.cutoff_ms<=prompts.ts_ms)";

// A fingerprint goes when nothing keeps it: no prompt, receipt, exclusion, decision or upload
// state. Of those stored after ?1, one by one:
constexpr const char* kSweepNew =
    "DELETE FROM fingerprints WHERE rowid>?1 AND excluded=0 AND decision='' AND upload_state='pending' AND NOT "
    "EXISTS(SELECT 1 FROM prompts p WHERE p.fingerprint=fingerprints.fingerprint) AND NOT EXISTS(SELECT 1 FROM "
    "server_receipts s WHERE s.fingerprint=fingerprints.fingerprint)";
// The same, in fingerprint order: each lookup of a fingerprint's prompts lands beside the one before
// instead of at a random place of their index, and only those without prompts are read further.
constexpr const char* kSweepInOrder =
    "DELETE FROM fingerprints WHERE rowid IN (SELECT f.rowid FROM fingerprints f WHERE +f.rowid>?1 AND NOT "
    "EXISTS(SELECT 1 FROM prompts p WHERE p.fingerprint=f.fingerprint) ORDER BY f.fingerprint) AND excluded=0 AND "
    "decision='' AND upload_state='pending' AND NOT EXISTS(SELECT 1 FROM server_receipts s WHERE "
    "s.fingerprint=fingerprints.fingerprint)";

// Whether the fingerprints stored after `after` may be an eighth of all or more (as after a first
// scan), judged by the rowids handed out: going through all of them in order then costs less.
Result<bool> most_fingerprints_after(sql::Database& db, std::int64_t after) {
    QM_TRY_ASSIGN(sql::Statement q, db.cached("SELECT (max(rowid)-?1)*8>=max(rowid)-min(rowid)+1 FROM fingerprints"));
    QM_TRY(q.bind(1, after));
    QM_TRY_ASSIGN(const bool row, q.step());
    return row && q.column_int64(0) != 0;
}

// Every tracked project's and conversation's cutoff, as one text.
Result<std::string> tracking_scope_digest(sql::Database& db) {
    std::string text;
    for (std::string_view query : {"SELECT path,cutoff_ms FROM allowed_projects ORDER BY path",
                                   "SELECT session_id,cutoff_ms FROM allowed_conversations ORDER BY session_id"}) {
        QM_TRY_ASSIGN(sql::Statement rows, db.cached(query));
        for (;;) {
            QM_TRY_ASSIGN(const bool row, rows.step());
            if (!row) break;
            const std::string key = rows.column_text(0);
            text += std::to_string(key.size()) + ":" + key + "=" + std::to_string(rows.column_int64(1)) + ";";
        }
        text += "|";
    }
    return sha256_hex(text);
}

// Runs `sql` (the prompts due, bounded by ?2) with the time before which prompts are old as ?1;
// answers how many went.
Result<std::int64_t> delete_due(sql::Database& db, const std::string& sql, std::int64_t old_before_ms,
                                std::int64_t bound) {
    QM_TRY_ASSIGN(sql::Statement statement, db.cached(sql));
    QM_TRY(statement.bind(1, old_before_ms));
    QM_TRY(statement.bind(2, bound));
    QM_TRY(statement.run());
    return db.changes();
}

// Prompts older than the keeping time that no tracked rule covers go. A pass that deleted nothing
// is marked with the scope and the time it judged by: while the scope stands and prompts were only
// added since (store/pass_marks.h), a prompt is due only if it grew old since then or was added
// since, because whether a prompt is due depends on its own row, the scope and the time alone.
Status delete_old_prompts(Store& store, Instant now, PassMarks& marks) {
    auto& db = store.db();
    const std::int64_t old_before_ms = now.minus_ms(kKeepUntrackedMs).value_or(Instant::earliest()).ms();
    QM_TRY_ASSIGN(const std::string scope, tracking_scope_digest(db));
    const std::string prefix = scope + "@";
    std::optional<std::int64_t> judged_before_ms;
    std::int64_t prompts_after = 0;
    QM_TRY_ASSIGN(const std::optional<std::string> inputs, marked_inputs(store, kOldPromptsPass));
    if (inputs && inputs->starts_with(prefix)) {
        std::int64_t at = 0;
        const char* first = inputs->data() + prefix.size();
        const char* last = inputs->data() + inputs->size();
        const auto parsed = std::from_chars(first, last, at);
        QM_TRY_ASSIGN(const PassRows rows, rows_to_pass(store, kOldPromptsPass, *inputs));
        if (parsed.ec == std::errc() && parsed.ptr == last && rows.prompts_after > 0) {
            judged_before_ms = at;
            prompts_after = rows.prompts_after;
        }
    }

    QM_TRY_ASSIGN(const auto state_before, archive_state(store));
    std::int64_t deleted = 0;
    const std::string grown_old = "DELETE FROM prompts WHERE ts_ms>=?2 AND ts_ms<?1" + std::string(kUncovered);
    if (judged_before_ms) {
        QM_TRY_ASSIGN(const std::int64_t aged, delete_due(db, grown_old, old_before_ms, *judged_before_ms));
        QM_TRY_ASSIGN(const std::int64_t added,
                      delete_due(db, "DELETE FROM prompts WHERE rowid>?2 AND ts_ms<?1" + std::string(kUncovered),
                                 old_before_ms, prompts_after));
        deleted = aged + added;
    } else {
        QM_TRY_ASSIGN(deleted, delete_due(db, grown_old, old_before_ms, std::numeric_limits<std::int64_t>::min()));
    }
    if (deleted == 0) marks.add(kOldPromptsPass, prefix + std::to_string(old_before_ms), state_before);
    return ok();
}

}  // namespace

Status prune_archive(Store& store, const Settings& settings, Instant now, PassMarks* marks) {
    QM_TRY(apply_tracking_scope(store, settings, now));
    QM_TRY_ASSIGN(const std::string binding, target_binding(settings));
    auto& db = store.db();

    bool delete_prompts = settings.collector_token.empty();
    if (!delete_prompts) {
        QM_TRY_ASSIGN(const auto stored_binding, meta_get(store, "server_binding"));
        delete_prompts = stored_binding == binding;
    }
    PassMarks own;
    PassMarks& noted = marks != nullptr ? *marks : own;
    if (delete_prompts) QM_TRY(delete_old_prompts(store, now, noted));

    // The sweep reads only fingerprints, prompts and receipts: while none was written since it last
    // deleted nothing, it would delete nothing again. Added prompts and receipts only take
    // fingerprints out of its reach, so after mere additions only the added fingerprints can be
    // left with nothing.
    QM_TRY_ASSIGN(const std::optional<PassWork> sweep_work, pass_work(store, kSweepPass, ""));
    if (sweep_work) {
        const std::int64_t after = sweep_work->rows.fingerprints_after;
        QM_TRY_ASSIGN(const bool most, most_fingerprints_after(db, after));
        QM_TRY_ASSIGN(sql::Statement sweep, db.cached(most ? kSweepInOrder : kSweepNew));
        QM_TRY(sweep.bind(1, after));
        QM_TRY(sweep.run());
        if (db.changes() == 0) noted.add(kSweepPass, "", sweep_work->state_before);
    }
    QM_TRY(own.write(store));
    QM_TRY(db.exec("DELETE FROM runs WHERE id NOT IN(SELECT id FROM runs ORDER BY started_at DESC LIMIT 100)"));
    return db.exec("PRAGMA wal_checkpoint(PASSIVE);");
}

}  // namespace qm
