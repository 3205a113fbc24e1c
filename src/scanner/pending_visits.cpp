/*
 * Gathers cursors in memory and saves them as one batch; adding a path again replaces its earlier
 * visit.
 */
#include "scanner/pending_visits.h"

#include <utility>

#include "scanner/cursor.h"

namespace qm {

void PendingVisits::add(std::string_view path, std::int64_t offset, std::string header_hash, FileContext context) {
    visits_.insert_or_assign(std::string(path), Visit{offset, std::move(header_hash), std::move(context)});
}

Status PendingVisits::write(Store& store, std::string_view visit_id) {
    if (visits_.empty()) return ok();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    for (const auto& [path, visit] : visits_) {
        QM_TRY(save_cursor(store, path, visit.offset, visit.header_hash, visit.context, visit_id));
    }
    // Only a successful commit lets the map be cleared, so a failed write can be tried again.
    QM_TRY(tx.commit());
    visits_.clear();
    return ok();
}

}  // namespace qm
