// TEMPORARY: a dispatcher that knows no command, so that the program links on this branch;
// removed when the program's commands are merged.
#include "desktop/command_handles.h"

namespace qm {
namespace {

class NoCommands : public CommandDispatcher {
public:
    bool invoke(const std::string&, const std::string&, CommandReply) override { return false; }
};

}  // namespace

std::unique_ptr<CommandDispatcher> make_command_dispatcher(CommandHandles) { return std::make_unique<NoCommands>(); }

}  // namespace qm
