#pragma once
// The page's calls as the shell's script message handler receives them: the sender is checked,
// the shell's own and the facilities' commands go through the access rules, and every other name
// goes to the program's command dispatcher.

#include <string>
#include <string_view>

#include "desktop/app_handle.h"
#include "desktop/command_dispatcher.h"

namespace qm {

// The answer to a call from anything but our own page in our main window; nothing runs.
inline constexpr const char* kChannelRefusal = "此页面不能调用 Quillmarsh 的命令";

struct ChannelSender {
    bool is_main_view = false;
    std::string document_address;  // the address of the document committed in the view
};

// Handles one call: `message` is the JSON text of {command, args}. `reply` is called exactly once,
// possibly later and on another thread.
void handle_channel_call(App& app, const ChannelSender& sender, std::string_view message, CommandReply reply);

// The JSON the page interface reads: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string answer_envelope(const CommandAnswer& answer);

// "Command <name> not found".
std::string command_not_found(std::string_view name);

}  // namespace qm
