#include "desktop/command_channel.h"

#include "common/json_write.h"
#include "desktop/access_rules.h"
#include "desktop/command_call.h"
#include "desktop/navigation.h"
#include "desktop/window_commands.h"
#include "desktop/window_handlers.h"

namespace qm {
namespace {

CommandAnswer failure(std::string text) { return CommandAnswer{false, std::move(text)}; }

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string answer_envelope(const CommandAnswer& answer) {
    if (answer.ok) return R"({"ok":true,"value":)" + (answer.text.empty() ? std::string("null") : answer.text) + "}";
    return R"({"ok":false,"error":)" + json::json_quote(answer.text) + "}";
}

void handle_channel_call(App& app, const ChannelSender& sender, std::string_view message, CommandReply reply) {
    if (!sender.is_main_view || !is_asset_origin(sender.document_address)) return reply(failure(kChannelRefusal));

    auto call = read_command_call(message);
    if (!call.ok()) return reply(failure(call.error().message()));
    const std::string& name = call->name;

    if (std::optional<CommandKey> key = shell_command_key(name)) {
        // The window and the content passed the sender check: the main window, our own page.
        if (!app.context || !app.context->access.allows(*key, kMainWindowLabel, OriginKind::local))
            return reply(failure(name + " not allowed by the access rules"));
        // Of its own groups the shell carries the reads of the caller's window and web view.
        MainWindow* window = app.windows ? app.windows->find(kMainWindowLabel) : nullptr;
        if (window != nullptr) {
            if (std::optional<CommandAnswer> answer = answer_window_read(*key, call->args, window->read()))
                return reply(std::move(*answer));
        }
        return reply(failure(command_not_found(name)));
    }
    if (!app.commands || !app.commands->invoke(name, call->args, reply)) reply(failure(command_not_found(name)));
}

}  // namespace qm
