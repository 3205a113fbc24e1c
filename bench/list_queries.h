#pragma once
// The list's queries (status summary, count, page) as the kept list state and the search index
// answer them, each timed beside the visible-prompts statement it replaces, in the same rounds.

#include <cstdint>

#include "store/store.h"

namespace qm::bench {

// `store` holds the archive with its scope applied; `now_ms` is the time the scope was applied for.
void compare_list_queries(Store& store, std::int64_t now_ms);

}  // namespace qm::bench
