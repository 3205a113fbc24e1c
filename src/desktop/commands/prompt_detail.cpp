/*
 * Answers one prompt as compact JSON, with either its whole text or one fixed-size page of it.
 * Both entry points open a fresh review scope, find the row through the visible-prompts statement,
 * turn it into the shared item object and append the content after the item keys. An id the
 * statement does not yield ends in the out-of-scope error.
 */
#include <algorithm>

#include "desktop/commands/prompt_json.h"
#include "desktop/commands/review_commands.h"
#include "desktop/commands/review_scope.h"
#include "store/visible_prompts.h"

namespace qm::commands {
namespace {

// One page of a prompt's text, read out of the database alone; substr counts characters, the unit
// of `chars`, so a page never splits one.
constexpr const char* kTextPageSql = "SELECT substr(content,?2,?3) FROM prompts WHERE id=?1";

// The visible prompt `id` read with `select`, the statement left on its row.
Result<sql::Statement> visible_prompt_row(ReviewScope& scope, const std::string& select, const std::string& id) {
    QM_TRY_ASSIGN(sql::Statement q, scope.store.db().prepare(visible_prompts_statement(select)));
    QM_TRY(q.bind(1, scope.now_ms));
    QM_TRY(q.bind(2, std::string_view(id)));
    QM_TRY_ASSIGN(const bool found, q.step());
    if (!found) return Error(kOutOfScopeText);
    return q;
}

}  // namespace

Result<std::string> prompt_detail(CommandContext& ctx, const std::string& id) {
    QM_TRY_ASSIGN(ReviewScope scope, open_review_scope(ctx));
    // `scope` is declared before `q`, so the statement is destroyed first, while its connection is
    // still open.
    QM_TRY_ASSIGN(sql::Statement q, visible_prompt_row(scope, detail_select(), id));
    QM_TRY_ASSIGN(const PromptItem item, map_prompt_row(q));
    QM_TRY_ASSIGN(ordered_json out, prompt_item_json(item));
    out["content"] = q.column_text(11);
    return compact_json(out);
}

Result<std::string> prompt_detail_page(CommandContext& ctx, const std::string& id, std::uint64_t page) {
    QM_TRY_ASSIGN(ReviewScope scope, open_review_scope(ctx));
    QM_TRY_ASSIGN(sql::Statement q, visible_prompt_row(scope, detail_page_select(), id));
    QM_TRY_ASSIGN(const PromptItem item, map_prompt_row(q));
    QM_TRY_ASSIGN(ordered_json out, prompt_item_json(item));

    // The cast cannot wrap: prompt_item_json has already refused a negative count.
    const auto chars = static_cast<std::uint64_t>(item.chars);
    // Rounds up, with a floor of one page for an empty text: 0 characters give 1 page, 65536 give
    // 1, 65537 give 2.
    const std::uint64_t total_pages = std::max<std::uint64_t>((chars + kDetailPageChars - 1) / kDetailPageChars, 1);
    // A page out of range is moved to the nearest end, not refused: with 2 pages, 0 reads as 1 and
    // 9 as 2.
    const std::uint64_t returned = std::min(std::max<std::uint64_t>(page, 1), total_pages);
    // SQLite's substr counts from 1, so page 1 starts at 1 and page 2 at 65537.
    const std::uint64_t start = (returned - 1) * kDetailPageChars + 1;

    QM_TRY_ASSIGN(sql::Statement text, scope.store.db().prepare(kTextPageSql));
    QM_TRY(text.bind(1, std::string_view(id)));
    QM_TRY(text.bind(2, static_cast<std::int64_t>(start)));
    QM_TRY(text.bind(3, static_cast<std::int64_t>(kDetailPageChars)));
    QM_TRY_ASSIGN(const bool has_text, text.step());
    if (!has_text) return Error(kOutOfScopeText);  // removed between the two statements

    out["content"] = text.column_text(0);
    out["page"] = returned;
    out["page_size"] = kDetailPageChars;
    out["total_pages"] = total_pages;
    return compact_json(out);
}

}  // namespace qm::commands
