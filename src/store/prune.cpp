#include "store/prune.h"

#include "store/pass_marks.h"
#include "store/target_binding.h"
#include "store/tracking_scope.h"

namespace qm {
namespace {

constexpr std::int64_t kKeepUntrackedMs = 604'800'000;  // seven days
constexpr std::string_view kSweepPass = "fingerprint sweep v1";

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
    if (delete_prompts) {
        QM_TRY_ASSIGN(sql::Statement old_prompts,
                      db.cached("DELETE FROM prompts WHERE ts_ms<?1 AND NOT EXISTS(SELECT 1 FROM allowed_projects a "
                                "WHERE a.path=prompts.project AND a.cutoff_ms<=prompts.ts_ms) AND NOT EXISTS(SELECT 1 "
                                "FROM allowed_conversations c WHERE c.session_id=prompts.session_id AND "
                                "c.cutoff_ms<=prompts.ts_ms)"));
        QM_TRY(old_prompts.bind(1, now.minus_ms(kKeepUntrackedMs).value_or(Instant::earliest()).ms()));
        QM_TRY(old_prompts.run());
    }

    // The sweep reads only fingerprints, prompts and receipts: while none was written since it last
    // deleted nothing, it would delete nothing again. Added prompts and receipts only take
    // fingerprints out of its reach, so after mere additions only the added fingerprints can be
    // left with nothing.
    QM_TRY_ASSIGN(const bool swept, pass_is_current(store, kSweepPass, ""));
    if (!swept) {
        QM_TRY_ASSIGN(const PassRows rows, rows_to_pass(store, kSweepPass, ""));
        QM_TRY_ASSIGN(const auto before, archive_state(store));
        QM_TRY_ASSIGN(sql::Statement sweep,
                      db.cached("DELETE FROM fingerprints WHERE rowid>?1 AND excluded=0 AND decision='' AND "
                                "upload_state='pending' AND NOT EXISTS(SELECT 1 FROM prompts p WHERE "
                                "p.fingerprint=fingerprints.fingerprint) AND NOT EXISTS(SELECT 1 FROM server_receipts "
                                "s WHERE s.fingerprint=fingerprints.fingerprint)"));
        QM_TRY(sweep.bind(1, rows.fingerprints_after));
        QM_TRY(sweep.run());
        if (db.changes() == 0) {
            PassMarks own;
            (marks != nullptr ? *marks : own).add(kSweepPass, "", before);
            QM_TRY(own.write(store));
        }
    }
    QM_TRY(db.exec("DELETE FROM runs WHERE id NOT IN(SELECT id FROM runs ORDER BY started_at DESC LIMIT 100)"));
    return db.exec("PRAGMA wal_checkpoint(PASSIVE);");
}

}  // namespace qm
