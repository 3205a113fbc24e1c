#pragma once
// Prompts as the page receives them.

#include "common/error.h"
#include "desktop/commands/answer_json.h"
#include "store/visible_prompts.h"

namespace qm::commands {

// id, fingerprint, project, project_name, tracking_kind, session_id, session_title, timestamp,
// preview, status, chars: the page's order, not the columns'. A negative count is refused.
Result<ordered_json> prompt_item_json(const PromptItem& item);

}  // namespace qm::commands
