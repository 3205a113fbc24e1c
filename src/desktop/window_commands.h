#pragma once
// The shell's read-only window and web view commands that the page may call on its own window:
// the title, sizes, positions, scale factor, states, theme, monitors and cursor, and its one web
// view's place and size, each answered as JSON.

#include <optional>
#include <string_view>

#include "desktop/access_rules.h"
#include "desktop/app_shell.h"
#include "desktop/command_dispatcher.h"

namespace qm {

// The answer of `key` called with `args` (the arguments' JSON object) on `window`: a string for
// "title", "light", "dark" or null for "theme", {"width","height"} for the sizes, {"x","y"} for
// the positions, a number for "scale_factor", a bool for the states, the labels for
// "get_all_windows", and {"name","size","position","scaleFactor","workArea"} (or null) for a
// monitor. The handles of other systems' windows are refused. None when the shell does not
// carry the command.
std::optional<CommandAnswer> answer_window_read(const CommandKey& key, std::string_view args,
                                                const WindowReadout& window);

}  // namespace qm
