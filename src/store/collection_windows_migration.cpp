/*
 * Moves existing tracking-rule windows back over prompts that one server identity has neither
 * received nor withdrawn. After the marker check, the target binding and its identity are looked
 * up; without an identity nothing but the marker is written. Otherwise one transaction stores the
 * target row, reconciles the windows, lowers each rule's cutoff and writes the marker last, so a
 * later start stops at the first check.
 */
#include "store/collection_windows_migration.h"

#include "store/collection_target.h"
#include "store/collection_windows.h"
#include "store/target_binding.h"
#include "store/tracking_rules.h"
#include "store/tracking_scope.h"

namespace qm {
namespace {

constexpr std::string_view kMarker = "collection_windows_v1";

// Receipts and withdrawals count only under identity ?3, so a prompt received under another
// identity is still unsent here. A withdrawal matches by prompt id or by fingerprint, and a rule
// kind other than 'project' or 'conversation' selects nothing.
constexpr std::string_view kEarliestUnsentSql =
    "SELECT min(p.ts_ms) FROM prompts p JOIN fingerprints f ON f.fingerprint=p.fingerprint WHERE f.excluded=0 AND "
    "p.ts_ms<=?4 AND ((?1='project' AND p.project=?2) OR (?1='conversation' AND p.session_id=?2)) AND NOT EXISTS("
    "SELECT 1 FROM server_receipts s WHERE s.identity=?3 AND s.fingerprint=p.fingerprint) AND NOT EXISTS(SELECT 1 "
    "FROM server_withdrawals w WHERE w.identity=?3 AND (w.id=p.id OR w.fingerprint=p.fingerprint))";

}  // namespace

Status migrate_collection_windows(Store& store, const Settings& settings, Instant now) {
    QM_TRY_ASSIGN(const auto marker, meta_get(store, kMarker));
    if (marker) return ok();
    QM_TRY_ASSIGN(const std::string binding, target_binding(settings));
    std::optional<std::string> identity;
    if (!settings.collector_token.empty()) {
        QM_TRY_ASSIGN(identity, bound_identity(store, binding));
    }
    if (!identity) return meta_set(store, kMarker, "1");

    auto& db = store.db();
    // One transaction from the target row to the marker: a failure anywhere leaves the archive as
    // it was, and the migration runs again at the next start.
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    {
        QM_TRY_ASSIGN(sql::Statement target_row, db.cached("INSERT OR IGNORE INTO collection_targets VALUES(?1,?2)"));
        QM_TRY(target_row.bind(1, std::string_view(binding)));
        QM_TRY(target_row.bind(2, std::string_view(*identity)));
        QM_TRY(target_row.run());
    }
    QM_TRY(reconcile_windows_in_transaction(store, settings, now));
    QM_TRY_ASSIGN(const std::string target, collection_target_key(store, settings));

    QM_TRY_ASSIGN(sql::Statement earliest, db.cached(kEarliestUnsentSql));
    // An UPDATE reaches only windows already stored, hence its place after the reconcile. min()
    // can only lower a cutoff: 5000 with a first prompt at 3000 becomes 3000, with one at 7000 it
    // stays 5000.
    QM_TRY_ASSIGN(sql::Statement pull_back,
                  db.cached("UPDATE collection_windows SET cutoff_ms=min(cutoff_ms,?4) WHERE target=?1 AND kind=?2 "
                            "AND rule_key=?3"));
    for (const auto& [id, rule] : tracking_rules(settings)) {
        QM_TRY(earliest.bind(1, std::string_view(rule.kind)));
        QM_TRY(earliest.bind(2, std::string_view(rule.rule_key)));
        QM_TRY(earliest.bind(3, std::string_view(*identity)));
        QM_TRY(earliest.bind(4, now.ms()));
        QM_TRY_ASSIGN(const bool row, earliest.step());
        // An aggregate without GROUP BY yields a row even when no prompt matches, with NULL in it,
        // so the row alone proves nothing.
        const bool found = row && !earliest.column_is_null(0);
        const std::int64_t first_ms = found ? earliest.column_int64(0) : 0;
        // SQLite refuses new bindings on a statement that is still mid-step, so the reset comes
        // before the next rule, also when this one is skipped.
        earliest.reset();
        if (!found) continue;
        QM_TRY(pull_back.bind(1, std::string_view(target)));
        QM_TRY(pull_back.bind(2, std::string_view(rule.kind)));
        QM_TRY(pull_back.bind(3, std::string_view(rule.rule_key)));
        QM_TRY(pull_back.bind(4, first_ms));
        QM_TRY(pull_back.run());
    }
    // Must spell the same key as kMarker, which the check at the top reads.
    QM_TRY(execute_sql(store, "INSERT INTO meta VALUES('collection_windows_v1','1')"));
    return tx.commit();
}

}  // namespace qm
