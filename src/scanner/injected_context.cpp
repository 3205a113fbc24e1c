#include "scanner/injected_context.h"

#include "common/utf8.h"

namespace qm {

bool is_injected_context(std::string_view text) {
    static constexpr std::string_view markers[] = {
        "<environment_context>",  "<user_instructions>",     "# AGENTS.md instructions", "<external_codex_apps_",
        "<INSTRUCTIONS>",         "<subagent_notification>", "<turn_aborted>",
        // A skill file's text, a `!command` the user ran with its output, the plugin and sub-agent
        // lists, and the newer tagged form of AGENTS.md ("<AGENTS.md INSTRUCTIONS FOR dir>").
        "<skill>", "<user_shell_command>", "<plugins>", "<subagents>", "<AGENTS.md INSTRUCTIONS FOR ",
    };
    const std::string_view s = trim_leading_white_space(text);
    for (std::string_view m : markers) {
        if (s.starts_with(m)) return true;
    }
    return false;
}

}  // namespace qm
