#pragma once
// Bringing stored prompts that still open with an in-app browser context up to the current
// cleaning, without losing what the user and the server decided about them: the cleaned
// fingerprint takes over the old one's exclusion, decision, upload state, receipts and origins.
// The old fingerprint row and what hangs on it stay; pruning decides about it later.

#include <cstdint>

#include "common/error.h"
#include "common/instant.h"
#include "scanner/prompt_record.h"
#include "store/store.h"

namespace qm {

inline constexpr std::string_view sanitize_id_clash_message = "净化浏览器上下文时发现记录 ID 冲突，原记录已保留";

enum class SanitizeOutcome {
    not_rewritten,
    rewritten,
    id_clash,  // another prompt holds the cleaned id: nothing was changed
};

// Rewrites `stored` into `cleaned` (its id, fingerprint and content; preview and character count
// are recomputed) when `cleaned` is exactly what the current rules make of the stored content.
// Answers id_clash, changing nothing, when another prompt holds the cleaned id. All writes happen
// in one savepoint (nested in the caller's transaction, if any): a prompt is rewritten entirely or
// not at all. `now` stamps the fingerprint row.
Result<SanitizeOutcome> sanitize_browser_history(Store& store, const PromptRecord& cleaned,
                                                 const ExistingPrompt& stored, Instant now);

// Walks every stored prompt whose content holds a browser context marker, in id order, and
// rewrites those that now clean to a non-empty different text. Answers how many were rewritten;
// the first error (an id clash, as sanitize_id_clash_message, an unreadable stored time, a
// database error) ends the walk, and what was rewritten before it stays. Run outside any
// transaction. Only prompts with a rowid above `after_rowid` are walked.
Result<std::uint64_t> resanitize_stored_prompts(Store& store, Instant now, std::int64_t after_rowid = 0);

}  // namespace qm
