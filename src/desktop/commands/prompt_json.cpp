/*
 * Builds the JSON object that both detail answers start from. Keys come out in the order they are
 * inserted, so moving an assignment reorders the answer.
 */
#include "desktop/commands/prompt_json.h"

namespace qm::commands {

Result<ordered_json> prompt_item_json(const PromptItem& item) {
    // Tested before the unsigned cast below, which would turn -1 into 18446744073709551615.
    if (item.chars < 0) return Error("提示词记录的字数无效");
    ordered_json out = ordered_json::object();
    out["id"] = item.id;
    out["fingerprint"] = item.fingerprint;
    out["project"] = item.project;
    out["project_name"] = item.project_name;
    out["tracking_kind"] = item.tracking_kind;
    out["session_id"] = item.session_id;
    out["session_title"] = item.session_title;
    out["timestamp"] = item.timestamp;
    out["preview"] = item.preview;
    out["status"] = item.status;
    out["chars"] = static_cast<std::uint64_t>(item.chars);
    return out;
}

}  // namespace qm::commands
