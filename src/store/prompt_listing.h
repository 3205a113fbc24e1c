#pragma once
// The list's three queries over the visible prompts (the status summary, the list count and one
// list page), answered from the kept list state and the search index. Each gives exactly what its
// visible-prompts statement gives at `now_ms` over the scope apply_tracking_scope filled on this
// connection, and falls back to that statement when the kept state cannot serve the call.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "store/store.h"
#include "store/visible_prompts.h"

namespace qm {

// The list filter; an empty text switches its condition off. `project` is a project key.
struct PromptFilter {
    std::string project;
    std::string session_id;
    std::string status;
    std::string search;
};

// The rows of "SELECT status,count(*) FROM visible GROUP BY status": every status that occurs, with
// its count, in the statement's order (by status).
Result<std::vector<std::pair<std::string, std::int64_t>>> visible_status_summary(Store& store, std::int64_t now_ms);

// The list count: the number of visible prompts that pass the filter.
Result<std::int64_t> count_visible_prompts(Store& store, const PromptFilter& filter, std::int64_t now_ms);

// The list page: at most 40 visible prompts that pass the filter, newest first (then by id),
// after skipping `offset` of them.
Result<std::vector<PromptItem>> visible_prompts_page(Store& store, const PromptFilter& filter, std::int64_t offset,
                                                     std::int64_t now_ms);

}  // namespace qm
