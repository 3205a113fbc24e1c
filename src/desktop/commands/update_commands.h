#pragma once
// The three update commands: short work on the event-loop thread that starts the update
// operations' own background tasks and answers the update status at once.

#include <string>

#include "common/error.h"
#include "desktop/commands/command_context.h"

namespace qm::commands {

Result<std::string> check_update(CommandContext& ctx);
Result<std::string> update_status(CommandContext& ctx);
// Downloads (installation requested) from "available"; otherwise installs a downloaded update now.
Result<std::string> install_update(CommandContext& ctx);

}  // namespace qm::commands
