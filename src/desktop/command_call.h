#pragma once
// One call as the page's interface sends it: {"command": name, "args": {…}}. The arguments go on
// as the text the caller wrote, so the command's own argument check sees every key, a repeated
// one included.

#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

inline constexpr const char* kInvalidCallText = "invalid command call";

struct CommandCall {
    std::string name;
    std::string args;  // the arguments' text as sent; "{}" when they are left out or null
};

// Refuses with kInvalidCallText a text that is no JSON object with one text "command" (or with
// "args" given twice), and with the argument refusal arguments that are no JSON object.
Result<CommandCall> read_command_call(std::string_view message);

}  // namespace qm
