/*
 * Opens a store, loads its settings and applies the tracking scope to that same connection, in
 * this order because each step needs the one before.
 */
#include "desktop/commands/review_scope.h"

#include "store/tracking_scope.h"

namespace qm::commands {

Result<ReviewScope> open_review_scope(CommandContext& ctx) {
    QM_TRY_ASSIGN(Store store, open_store(ctx.service().database_path()));
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    // Read once, so the scope tables and now_ms describe the same instant.
    const Instant now = ctx.now();
    QM_TRY(apply_tracking_scope(store, settings, now));
    return ReviewScope{std::move(store), std::move(settings), now, now.ms()};
}

}  // namespace qm::commands
