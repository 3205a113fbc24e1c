#pragma once
// The configuration commands: the settings as the page may see them, saving them with the
// start-at-login entry brought in line, one flag switched alone, and the server check.

#include <string>

#include "common/error.h"
#include "desktop/commands/command_context.h"
#include "store/settings.h"

namespace qm::commands {

inline constexpr const char* kReadStartAtLoginText = "无法读取开机启动状态：";
inline constexpr const char* kChangeStartAtLoginText = "无法修改开机启动：";
inline constexpr const char* kServerCheckedText = "服务端连接成功，已同步撤回状态；尚未上传正文";
inline constexpr const char* kServerCheckedNoWithdrawalsText = "服务端连接成功，但暂不支持撤回状态同步；尚未上传正文";

// The settings view (collector key emptied, `token_configured` set) as settings_to_json writes it.
Result<std::string> get_config(CommandContext& ctx);
// Stores `config` through update_settings, changing the start-at-login entry first when it must
// change; answers the view of what was stored.
Result<std::string> save_config(CommandContext& ctx, Settings config);
// Under the busy flag: stores the record with only `auto_install_updates` changed; answers "null".
Result<std::string> set_auto_install_updates(CommandContext& ctx, bool enabled);
// Under the busy flag: identity, target binding and withdrawal sync; answers ServerCheck.
Result<std::string> check_server(CommandContext& ctx);

}  // namespace qm::commands
