#include "store/plain_pending.h"

#include <string>

#include "store/visible_prompts.h"

namespace qm {
namespace {

// Each yields distinct fingerprints, at most ?1 of them; ordered, so that they go into
// visible_changes one beside the other.
constexpr const char* kUncommon[] = {
    // A full pass: the fingerprints' index holds neither column.
    "SELECT fingerprint FROM fingerprints NOT INDEXED WHERE excluded<>0 OR ((SELECT identity FROM active_target)='' "
    "AND upload_state IN ('uncertain','uploaded')) ORDER BY 1 LIMIT ?1",
    "SELECT fingerprint FROM server_receipts WHERE identity=(SELECT identity FROM active_target) ORDER BY 1 LIMIT ?1",
    "SELECT fingerprint FROM server_origins WHERE identity=(SELECT identity FROM active_target) ORDER BY 1 LIMIT ?1",
    "SELECT fingerprint FROM server_withdrawals WHERE identity=(SELECT identity FROM active_target) UNION SELECT "
    "p.fingerprint FROM server_withdrawals w JOIN prompts p ON p.id=w.id WHERE w.identity=(SELECT identity FROM "
    "active_target) ORDER BY 1 LIMIT ?1",
    // In fingerprint order, so that the fingerprints' index is read one page after another.
    "SELECT fingerprint FROM prompts GROUP BY fingerprint HAVING count(*)>1 OR NOT EXISTS(SELECT 1 FROM fingerprints "
    "f WHERE f.fingerprint=prompts.fingerprint) ORDER BY 1 LIMIT ?1",
};

}  // namespace

Result<bool> name_uncommon_fingerprints(sql::Database& db, std::int64_t limit) {
    QM_TRY_ASSIGN(sql::Statement named, db.cached("SELECT count(*) FROM visible_changes"));
    for (const char* source : kUncommon) {
        // One more than the limit tells that there are too many: they are distinct, and all are
        // named after it, new or not.
        QM_TRY_ASSIGN(sql::Statement name, db.cached("INSERT OR IGNORE INTO visible_changes " + std::string(source)));
        QM_TRY(name.bind(1, limit + 1));
        QM_TRY(name.run());
        QM_TRY_ASSIGN(const bool row, named.step());
        const std::int64_t count = row ? named.column_int64(0) : 0;
        named.reset();
        if (count > limit) return false;
    }
    return true;
}

Status store_plain_pending(sql::Database& db, std::int64_t now_ms) {
    static const std::string fill = "INSERT INTO visible_status SELECT p.ts_ms,p.id,p.project,p.session_id,'pending' "
                                    "FROM prompts p WHERE " + std::string(tracked_prompt_condition()) +
                                    " AND p.fingerprint NOT IN (SELECT fingerprint FROM visible_changes) "
                                    "ORDER BY p.ts_ms DESC,p.id";
    QM_TRY_ASSIGN(sql::Statement s, db.cached(fill));
    QM_TRY(s.bind(1, now_ms));
    return s.run();
}

}  // namespace qm
