#pragma once
// Excluding prompts from upload, by hand and by keyword. Exclusion belongs to the fingerprint, so
// every prompt with the same content goes together; `decision` records who decided.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"
#include "common/instant.h"
#include "store/store.h"

namespace qm {

inline constexpr std::size_t kMaxExclusionIds = 1000;

// Excludes (decision 'manual_excluded', or 'keyword' kept) or restores ('manual_allowed', final)
// the fingerprints of the given prompts, listing their sessions in keyword_sessions when
// excluding. Unknown ids are skipped. More than kMaxExclusionIds fails unchanged; any failure
// rolls the whole call back.
Status set_prompts_excluded(Store& store, std::span<const std::string> ids, bool excluded, Instant now);

// Excludes every undecided fingerprint one of whose prompts' content contains a keyword (trimmed;
// ASCII letters in any case), marking it 'keyword' and listing its sessions. Decisions made by
// hand are never touched. Returns the number of fingerprints newly excluded. Statement by
// statement: what was written before a failure stays. Only prompts with a rowid above
// `after_rowid` are read.
Result<std::int64_t> apply_keyword_exclusions(Store& store, std::span<const std::string> keywords, Instant now,
                                              std::int64_t after_rowid = 0);

}  // namespace qm
