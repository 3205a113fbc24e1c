#pragma once
// The shell's read-only window commands that the page may call on its own window: the title,
// sizes, positions, scale factor and states, each answered as JSON.

#include <optional>
#include <string>

#include "desktop/access_rules.h"
#include "desktop/app_shell.h"

namespace qm {

// The JSON answer of `key` read from `window`: a string for "title", {"width","height"} for the
// sizes, {"x","y"} for the positions, a number for "scale_factor", a bool for the states and the
// labels for "get_all_windows". None when the shell does not carry the command.
std::optional<std::string> answer_window_read(const CommandKey& key, const WindowReadout& window);

}  // namespace qm
