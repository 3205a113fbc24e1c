/*
 * Applies a decision made by hand to the fingerprints behind a list of prompt ids, in one
 * transaction. For each id the sessions holding that fingerprint are listed first, when excluding,
 * and then the fingerprint's flag, decision and time are updated.
 */
#include "store/exclusion.h"

#include "common/time_text.h"

namespace qm {

Status set_prompts_excluded(Store& store, std::span<const std::string> ids, bool excluded, Instant now) {
    if (ids.size() > kMaxExclusionIds) return Error("一次最多修改 1000 条记录");
    auto& db = store.db();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    QM_TRY_ASSIGN(sql::Statement list_sessions,
                  db.cached("INSERT OR IGNORE INTO keyword_sessions SELECT DISTINCT session_id FROM prompts WHERE "
                            "fingerprint=(SELECT fingerprint FROM prompts WHERE id=?1)"));
    // For an unknown id the subquery is NULL, which equals no fingerprint, so nothing is updated.
    // Excluding a fingerprint already marked 'keyword' keeps that word, while restoring it turns
    // it into 'manual_allowed'.
    QM_TRY_ASSIGN(sql::Statement decide,
                  db.cached("UPDATE fingerprints SET excluded=?1,updated_at=?2,decision=CASE WHEN ?1=0 THEN "
                            "'manual_allowed' WHEN decision='keyword' THEN 'keyword' ELSE 'manual_excluded' END WHERE "
                            "fingerprint=(SELECT fingerprint FROM prompts WHERE id=?3)"));
    const std::string updated_at = rfc3339_millis(now);
    for (const std::string& id : ids) {
        if (excluded) {
            QM_TRY(list_sessions.bind(1, std::string_view(id)));
            QM_TRY(list_sessions.run());
        }
        QM_TRY(decide.bind(1, excluded ? 1 : 0));
        QM_TRY(decide.bind(2, std::string_view(updated_at)));
        QM_TRY(decide.bind(3, std::string_view(id)));
        QM_TRY(decide.run());
    }
    return tx.commit();
}

}  // namespace qm
