#include "scanner/injected_context.h"

#include "common/utf8.h"

namespace qm {

bool is_injected_context(std::string_view text) {
    static constexpr std::string_view markers[] = {
        "<environment_context>",  "<user_instructions>", "# AGENTS.md instructions", "<external_codex_apps_",
        "<INSTRUCTIONS>",         "<subagent_notification>", "<turn_aborted>",
    };
    const std::string_view s = trim_leading_white_space(text);
    for (std::string_view m : markers) {
        if (s.starts_with(m)) return true;
    }
    return false;
}

}  // namespace qm
