/*
 * Turns the page's update commands into calls on the update operations and answers with the status
 * each one returns. Checking and installing pass on a shared bundle of handles, while asking for
 * the status just takes a snapshot.
 */
#include "desktop/commands/update_commands.h"

#include "updates/update_check.h"
#include "updates/update_download.h"
#include "updates/update_install.h"
#include "updates/update_state.h"
#include "updates/update_status.h"

namespace qm::commands {
namespace {

UpdateHandles update_handles(const CommandContext& ctx) {
    return {ctx.handles.updates, ctx.handles.update_app, ctx.handles.service};
}

}  // namespace

Result<std::string> check_update(CommandContext& ctx) {
    return respond_update_status(start_update_check(update_handles(ctx)));
}

Result<std::string> update_status(CommandContext& ctx) {
    return respond_update_status(snapshot_update_status(*ctx.handles.updates, ctx.service()));
}

Result<std::string> install_update(CommandContext& ctx) {
    // One snapshot decides the step: the available state starts a download, and every other state
    // goes to try_install_update.
    const UpdateStatus status = snapshot_update_status(*ctx.handles.updates, ctx.service());
    if (status.state == update_state::kAvailable) {
        return respond_update_status(start_update_download(update_handles(ctx), true));
    }
    return respond_update_status(try_install_update(update_handles(ctx), true));
}

}  // namespace qm::commands
