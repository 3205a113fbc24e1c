#pragma once
// The command dispatcher: finds the command by name and answers the call exactly once, from the
// worker pool for the 16 background commands, on the caller's thread for the update commands.

#include <string>

#include "common/error.h"
#include "desktop/command_dispatcher.h"

namespace qm::commands {

// The answer of a call whose job on the worker pool broke off (it threw, or could not start).
inline constexpr const char* kJobBrokeOffText = "后台任务意外结束";

// The answer of a finished job: the JSON text, or the outermost message of its error.
CommandAnswer to_answer(const Result<std::string>& result);

}  // namespace qm::commands
