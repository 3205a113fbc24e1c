#pragma once
// The program's 19 commands by name: where each runs and how it reads its arguments.

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "desktop/commands/command_args.h"
#include "desktop/commands/command_context.h"

namespace qm::commands {

enum class CommandThread {
    pool,        // arguments and body as one job on the worker pool
    event_loop,  // short work on the caller's thread (the update commands; arguments ignored)
};

struct CommandEntry {
    std::string_view name;
    CommandThread thread;
    // Reads the arguments in the command's order (stopping at the first argument error), then
    // runs the body; the answer is compact JSON text.
    Result<std::string> (*run)(CommandContext& ctx, const CommandArgs& args);
};

std::span<const CommandEntry> command_table();
// Exact match, letter case included; nullptr for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace qm::commands
