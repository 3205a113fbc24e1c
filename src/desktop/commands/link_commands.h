#pragma once
// The browser link commands: the server's workbench and the withdraw page of one uploaded prompt,
// opened through the link opener (never a shell).

#include <cstddef>
#include <string>

#include "common/error.h"
#include "desktop/commands/command_context.h"

namespace qm::commands {

inline constexpr std::size_t kMaxPromptIdBytes = 1024;

inline constexpr const char* kNoServerAddressText = "请先填写服务端网址";
inline constexpr const char* kOpenWorkbenchFailedText = "无法打开服务端工作台";
inline constexpr const char* kInvalidPromptIdText = "提示词 ID 无效";
inline constexpr const char* kNoReceiptText = "这条记录没有当前账号的上传回执，请先检查服务端连接";
inline constexpr const char* kOpenWithdrawalFailedText = "无法打开网站撤回入口";

// Opens the normalised server address; answers "null".
Result<std::string> open_document(CommandContext& ctx);
// Opens the server address with the fragment "mine?withdraw=<remote id, form-encoded>"; "null".
Result<std::string> open_withdrawal(CommandContext& ctx, const std::string& id);

}  // namespace qm::commands
