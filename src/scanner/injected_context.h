#pragma once
// Text the agent puts into a user turn itself (environment, instructions, skills, shell command
// records, notifications), which is not something the user typed.

#include <string_view>

namespace qm {

// True when the text, leading white space aside, opens with one of the agent's context markers.
bool is_injected_context(std::string_view text);

}  // namespace qm
