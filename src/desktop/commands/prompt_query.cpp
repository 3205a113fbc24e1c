/*
 * Reads the list query from a parsed JSON value by pairing each key with a field of a
 * default-built PromptQuery, which the reader then fills in place.
 */
#include "desktop/commands/prompt_query.h"

#include "common/json_read.h"

namespace qm::commands {

Result<PromptQuery> read_prompt_query(const json::Value& value) {
    PromptQuery q;
    QM_TRY(json::read_struct(value, "struct PromptQuery",
                             {json::optional("project", q.project), json::optional("session_id", q.session_id),
                              json::optional("status", q.status), json::optional("search", q.search),
                              json::optional("page", q.page)}));
    return q;
}

}  // namespace qm::commands
