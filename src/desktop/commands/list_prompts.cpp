/*
 * Answers one page of the prompt list together with the total and a count per status. The query's
 * lengths are checked first, then a review scope supplies the store and a single time. That same
 * time goes to the summary, the count and the rows, so all three judge visibility at one moment.
 * The count comes before the rows because it decides which page is really returned.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "desktop/commands/prompt_json.h"
#include "desktop/commands/review_commands.h"
#include "desktop/commands/review_scope.h"
#include "store/normalize_path.h"
#include "store/prompt_listing.h"
#include "store/visible_prompts.h"

namespace qm::commands {
namespace {

// The summary's keys, in the answer's order.
constexpr std::array<std::string_view, 6> kStatusWords = {"withdrawn", "pending",   "excluded",
                                                          "uploaded",  "duplicate", "uncertain"};

// The counts start at zero and share their index with `kStatusWords`, so the answer carries all
// its keys even when no prompt has that status. A status word outside the list is left out.
Result<ordered_json> status_summary(Store& store, std::int64_t now_ms) {
    std::array<std::uint64_t, kStatusWords.size()> counts{};
    QM_TRY_ASSIGN(const auto rows, visible_status_summary(store, now_ms));
    for (const auto& [word, count] : rows) {
        const auto at = std::find(kStatusWords.begin(), kStatusWords.end(), word);
        if (at != kStatusWords.end()) counts[at - kStatusWords.begin()] = static_cast<std::uint64_t>(count);
    }
    ordered_json out = ordered_json::object();
    for (std::size_t i = 0; i < kStatusWords.size(); ++i) out[std::string(kStatusWords[i])] = counts[i];
    return out;
}

// The requested page (already lowered to the highest one asked for), raised to 1 and lowered to
// the last page of `total` prompts.
std::uint32_t page_returned(std::uint32_t requested, std::uint64_t total) {
    constexpr std::uint64_t size = kListPageSize;
    // Rounds up: were the page size 50, 101 prompts would give (101 + 49) / 50 = 3 pages, so a
    // request for page 9 returns 3 and one for page 0 returns 1. No prompts still count as one
    // page. The upper bound keeps the result within 32 bits for the cast below.
    const std::uint64_t pages = std::clamp<std::uint64_t>((total + size - 1) / size, 1, 4294967295u);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint32_t>(requested, 1), pages));
}

}  // namespace

Result<std::string> list_prompts(CommandContext& ctx, const PromptQuery& query) {
    // Both limits count bytes and are checked before the store is opened.
    if (query.search.size() > kMaxSearchBytes) return Error(kSearchTooLongText);
    if (query.session_id.size() > kMaxSessionFilterBytes) return Error(kSessionFilterTooLongText);
    const std::uint32_t requested = std::min(query.page, kMaxListPage);

    QM_TRY_ASSIGN(ReviewScope scope, open_review_scope(ctx));
    Store& store = scope.store;
    // Takes no filter, so these counts cover the visible prompts as a whole and do not shrink with
    // a search, unlike `total`.
    QM_TRY_ASSIGN(ordered_json summary, status_summary(store, scope.now_ms));

    PromptFilter filter;
    // An empty project means no project filter, so it stays empty and is not normalised as a path.
    filter.project = query.project.empty() ? std::string() : normalize_path(query.project);
    filter.session_id = query.session_id;
    filter.status = query.status;
    filter.search = query.search;
    QM_TRY_ASSIGN(const std::int64_t counted, count_visible_prompts(store, filter, scope.now_ms));
    // A negative count would turn into a huge number in the unsigned type, so it is taken as 0.
    const std::uint64_t total = counted > 0 ? static_cast<std::uint64_t>(counted) : 0;

    const std::uint32_t page = page_returned(requested, total);
    // `page` is at least 1, so `page - 1` cannot wrap around, and widening it before the
    // multiplication keeps the offset from overflowing. Page 3 skips two full pages of rows.
    QM_TRY_ASSIGN(const std::vector<PromptItem> rows,
                  visible_prompts_page(store, filter, static_cast<std::int64_t>(page - 1) * kListPageSize, scope.now_ms));
    ordered_json items = ordered_json::array();
    for (const PromptItem& item : rows) {
        // One row that cannot be written as JSON fails the whole call, so the page never shows a
        // list with a silent gap.
        QM_TRY_ASSIGN(ordered_json json, prompt_item_json(item));
        items.push_back(std::move(json));
    }

    ordered_json out = ordered_json::object();
    out["items"] = std::move(items);
    out["total"] = total;
    // The page actually returned, which may differ from the one asked for; the page interface has
    // to go by this number.
    out["page"] = page;
    out["page_size"] = kListPageSize;
    out["summary"] = std::move(summary);
    return compact_json(out);
}

}  // namespace qm::commands
