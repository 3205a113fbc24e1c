/*
 * Turns the enabled settings entries into the connection's tables of tracked projects and
 * conversations, and names the server identity whose records count. apply_tracking_scope works out
 * keys, cutoffs and identity first, so an error in any of them returns before the old rows are
 * deleted. The identity comes from active_identity, which relies on bound_identity to compare the
 * archive's stored binding with the current one. The three tables are then emptied and refilled,
 * one row per distinct key.
 */
#include "store/tracking_scope.h"

#include "store/collection_target.h"
#include "store/collection_windows.h"
#include "store/target_binding.h"
#include "store/tracking_rules.h"

namespace qm {

Result<std::optional<std::string>> bound_identity(Store& store, std::string_view binding) {
    QM_TRY_ASSIGN(const auto stored_binding, meta_get(store, "server_binding"));
    // An archive with no stored binding takes this path too, since an empty optional never equals
    // a string.
    if (stored_binding != binding) return std::optional<std::string>();
    return meta_get(store, "server_identity");
}

Result<std::string> active_identity(Store& store, const Settings& settings, std::string_view binding) {
    if (settings.collector_token.empty()) return std::string();
    QM_TRY_ASSIGN(auto identity, bound_identity(store, binding));
    if (identity) return std::move(*identity);
    return std::string(kUnverifiedPrefix) + std::string(binding);
}

Status apply_tracking_scope(Store& store, const Settings& settings, Instant now) {
    // Keys are normalised once, so that every row below finds the cutoff made from the same key.
    const std::vector<ScopeEntry> entries = scope_entries(settings);
    QM_TRY_ASSIGN(const std::string target, collection_target_key(store, settings));
    QM_TRY_ASSIGN(const CollectionCutoffs cutoffs, collection_cutoffs(store, target, entries, now));
    QM_TRY_ASSIGN(const std::string binding, target_binding(settings));
    QM_TRY_ASSIGN(const std::string identity, active_identity(store, settings, binding));

    auto& db = store.db();
    // The visible-prompts query reads the identity through a scalar subquery and connection_scope
    // accepts exactly one row, so the old row has to go before the new one is added.
    QM_TRY(db.exec("DELETE FROM active_target"));
    QM_TRY_ASSIGN(sql::Statement target_row, db.cached("INSERT INTO active_target VALUES(?1)"));
    QM_TRY(target_row.bind(1, std::string_view(identity)));
    QM_TRY(target_row.run());

    QM_TRY(db.exec("DELETE FROM allowed_projects; DELETE FROM allowed_conversations;"));
    // Two projects that share a path key end as one row: the later name replaces the earlier and
    // min keeps the earlier start, so with 5000 and 3000 the row holds 3000.
    QM_TRY_ASSIGN(sql::Statement project_row,
                  db.cached("INSERT INTO allowed_projects VALUES(?1,?2,?3) ON CONFLICT(path) DO UPDATE SET "
                            "name=excluded.name,cutoff_ms=min(allowed_projects.cutoff_ms,excluded.cutoff_ms)"));
    QM_TRY_ASSIGN(sql::Statement conversation_row,
                  db.cached("INSERT INTO allowed_conversations VALUES(?1,?2,?3) ON CONFLICT(session_id) DO UPDATE SET "
                            "title=excluded.title,cutoff_ms=min(allowed_conversations.cutoff_ms,excluded.cutoff_ms)"));
    for (const ScopeEntry& e : entries) {
        const bool project = e.kind == kProjectKind;
        const auto cutoff = project ? rule_cutoff_for(cutoffs, e.key, std::nullopt)
                                    : rule_cutoff_for(cutoffs, std::nullopt, e.key);
        // Present by construction: the cutoffs were made from these very entries.
        if (!cutoff) return Error("本机采集起点无效");
        sql::Statement& row = project ? project_row : conversation_row;
        QM_TRY(row.bind(1, std::string_view(e.key)));
        QM_TRY(row.bind(2, std::string_view(e.label)));
        QM_TRY(row.bind(3, cutoff->ms()));
        QM_TRY(row.run());
    }
    return ok();
}

}  // namespace qm
