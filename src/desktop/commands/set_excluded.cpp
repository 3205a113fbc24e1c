#include "desktop/commands/review_commands.h"
#include "desktop/commands/review_scope.h"
#include "store/exclusion.h"
#include "store/visible_prompts.h"

namespace qm::commands {

Result<std::string> set_excluded(CommandContext& ctx, const std::vector<std::string>& ids, bool excluded) {
    // The flag comes first, so a bad list is not reported while another job runs; every test runs
    // before the one write.
    QM_TRY_ASSIGN(BusyGuard busy, ctx.service().try_begin_busy());
    if (ids.empty() || ids.size() > kMaxExcludedPerCall) return Error(kExclusionCountText);

    QM_TRY_ASSIGN(ReviewScope scope, open_review_scope(ctx));
    Store& store = scope.store;
    const std::string check = visible_prompts_statement(exclusion_check_select());
    for (const std::string& id : ids) {
        QM_TRY_ASSIGN(sql::Statement q, store.db().cached(check));
        QM_TRY(q.bind(1, ctx.now().ms()));
        QM_TRY(q.bind(2, std::string_view(id)));
        QM_TRY_ASSIGN(const bool found, q.step());
        // Withdrawn on the website: neither excluding nor restoring may touch it.
        if (found && q.column_int64(0) != 0) return Error(kWithdrawnRestoreText);
    }
    QM_TRY(set_prompts_excluded(store, ids, excluded, ctx.now()));
    return std::string("null");
}

}  // namespace qm::commands
