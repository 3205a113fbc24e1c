/*
 * Stores the moment each tracking rule of a target starts collecting from, and works out the
 * cutoffs that follow. reconcile_windows brings the rows in line with the current rules,
 * collection_cutoffs combines them with the look-backs, and rule_cutoff_for picks the answer for
 * one project and session from that result. Writing and reading must agree on the target key and
 * on the look-back text, or a stored start is not found.
 */
#include "store/collection_windows.h"

#include "store/collection_target.h"

namespace qm {
namespace {

Error invalid_window_start() { return Error("本机采集起点无效"); }

// A new key is added and a known one can only move back: 09:00 followed by 08:00 becomes 08:00,
// followed by 10:00 it stays. The order of the calls therefore does not matter.
void keep_earlier(std::map<std::string, Instant, std::less<>>& map, const std::string& key, Instant t) {
    auto [it, inserted] = map.try_emplace(key, t);
    if (!inserted && t < it->second) it->second = t;
}

}  // namespace

Result<std::vector<CollectionWindow>> collection_windows_of(Store& store, std::string_view target) {
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT target,kind,rule_key,hours,cutoff_ms FROM collection_windows WHERE target=?1"
                                    " ORDER BY kind,rule_key"));
    QM_TRY(query.bind(1, target));
    std::vector<CollectionWindow> windows;
    for (;;) {
        QM_TRY_ASSIGN(const bool row, query.step());
        if (!row) return windows;
        windows.push_back({query.column_text(0), query.column_text(1), query.column_text(2), query.column_text(3),
                           query.column_int64(4)});
    }
}

Result<CollectionCutoffs> collection_cutoffs(Store& store, const Settings& settings, Instant now) {
    QM_TRY_ASSIGN(const std::string target, collection_target_key(store, settings));
    return collection_cutoffs(store, target, scope_entries(settings), now);
}

Result<CollectionCutoffs> collection_cutoffs(Store& store, std::string_view target,
                                             const std::vector<ScopeEntry>& entries, Instant now) {
    CollectionCutoffs cutoffs;
    // This pass uses `now` alone, so an entry without a matching window still gets a cutoff.
    // Entries that repeat a key leave the earliest one.
    for (const ScopeEntry& e : entries) {
        auto& map = e.kind == kProjectKind ? cutoffs.projects : cutoffs.conversations;
        keep_earlier(map, e.key, cutoff_from_hours(e.lookback, now));
    }

    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT cutoff_ms FROM collection_windows WHERE target=?1 AND kind=?2 AND "
                                    "rule_key=?3 AND hours=?4"));
    for (const auto& [id, rule] : tracking_rules(entries)) {
        QM_TRY(query.bind(1, target));
        QM_TRY(query.bind(2, std::string_view(rule.kind)));
        QM_TRY(query.bind(3, std::string_view(rule.rule_key)));
        // The look-back is part of the match: a window made for 24 hours is not found once the
        // rule says 48, and the cutoff stays at now minus 48 hours.
        QM_TRY(query.bind(4, std::string_view(lookback_text(rule.lookback))));
        QM_TRY_ASSIGN(const bool row, query.step());
        if (row) {
            // A text or fraction here is no instant either, whatever it would convert to.
            if (query.column_type(0) != SQLITE_INTEGER) return invalid_window_start();
            const auto start = Instant::from_ms(query.column_int64(0));
            if (!start) return invalid_window_start();
            auto& map = rule.kind == kProjectKind ? cutoffs.projects : cutoffs.conversations;
            // This keeps a window from sliding forward with time. A 24-hour rule saved on Tuesday
            // at 10:00 has a stored start of Monday 10:00; on Friday at 10:00 the look-back alone
            // would give Thursday 10:00, and Monday wins.
            keep_earlier(map, rule.rule_key, *start);
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next rule needs this whether or not a row was found.
        query.reset();
    }
    return cutoffs;
}

std::optional<Instant> rule_cutoff_for(const CollectionCutoffs& cutoffs, std::optional<std::string_view> project_key,
                                       std::optional<std::string_view> session_id) {
    std::optional<Instant> out;
    if (project_key) {
        if (auto it = cutoffs.projects.find(*project_key); it != cutoffs.projects.end()) out = it->second;
    }
    if (session_id) {
        if (auto it = cutoffs.conversations.find(*session_id); it != cutoffs.conversations.end()) {
            // With both tracked the earlier one wins: a project at 09:00 and a conversation at
            // 07:00 give 07:00. A key that is not in its map counts the same as one left out.
            if (!out || it->second < *out) out = it->second;
        }
    }
    return out;
}

Status reconcile_windows(Store& store, const Settings& settings, Instant now) {
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    // An error in the steps returns before the commit, so a partly reconciled set is never
    // committed.
    QM_TRY(reconcile_windows_in_transaction(store, settings, now));
    return tx.commit();
}

Status reconcile_windows_in_transaction(Store& store, const Settings& settings, Instant now) {
    QM_TRY_ASSIGN(const std::string target, collection_target_key(store, settings));
    const TrackingRules rules = tracking_rules(settings);
    auto& db = store.db();

    // The final WHERE protects the stored start: a new cutoff is bound for each rule, but it is
    // written only for a new row or a changed look-back. With a 24-hour window started on Monday,
    // a call on Friday with 24 hours changes nothing, and one with 48 moves the start to
    // Wednesday. Without the condition, each call would restart the window.
    QM_TRY_ASSIGN(sql::Statement upsert,
                  db.cached("INSERT INTO collection_windows VALUES(?1,?2,?3,?4,?5) ON CONFLICT(target,kind,rule_key) "
                            "DO UPDATE SET hours=excluded.hours,cutoff_ms=excluded.cutoff_ms WHERE hours<>excluded.hours"));
    for (const auto& [id, rule] : rules) {
        QM_TRY(upsert.bind(1, std::string_view(target)));
        QM_TRY(upsert.bind(2, std::string_view(rule.kind)));
        QM_TRY(upsert.bind(3, std::string_view(rule.rule_key)));
        QM_TRY(upsert.bind(4, std::string_view(lookback_text(rule.lookback))));
        QM_TRY(upsert.bind(5, cutoff_from_hours(rule.lookback, now).ms()));
        QM_TRY(upsert.run());
    }

    // Collected first: the rows are deleted only after the read has finished.
    std::vector<RuleId> vanished;
    {
        QM_TRY_ASSIGN(sql::Statement query, db.cached("SELECT kind,rule_key FROM collection_windows WHERE target=?1"));
        QM_TRY(query.bind(1, std::string_view(target)));
        for (;;) {
            QM_TRY_ASSIGN(const bool row, query.step());
            if (!row) break;
            RuleId id{query.column_text(0), query.column_text(1)};
            // Only kind and rule key are compared, since the upserts above have already settled
            // changed look-backs. The rows just inserted are read here too, and kept because their
            // rules exist.
            if (!rules.contains(id)) vanished.push_back(std::move(id));
        }
    }
    QM_TRY_ASSIGN(sql::Statement remove,
                  db.cached("DELETE FROM collection_windows WHERE target=?1 AND kind=?2 AND rule_key=?3"));
    // When the settings hold no rules, this removes each window of the target; rows of other
    // targets stay, because the target is part of the condition.
    for (const RuleId& id : vanished) {
        QM_TRY(remove.bind(1, std::string_view(target)));
        QM_TRY(remove.bind(2, std::string_view(id.first)));
        QM_TRY(remove.bind(3, std::string_view(id.second)));
        QM_TRY(remove.run());
    }
    return ok();
}

}  // namespace qm
