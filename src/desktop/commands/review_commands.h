#pragma once
// The review commands: one page of the tracked prompts, one prompt whole or by pages of its text,
// and excluding or restoring prompts. All of them see the archive through the visible prompts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "desktop/commands/command_context.h"
#include "desktop/commands/prompt_query.h"

namespace qm::commands {

inline constexpr std::size_t kMaxSearchBytes = 1000;
inline constexpr std::size_t kMaxSessionFilterBytes = 1024;
inline constexpr std::uint32_t kMaxListPage = 1'000'000;
inline constexpr std::uint64_t kDetailPageChars = 65536;
inline constexpr std::size_t kMaxExcludedPerCall = 200;

inline constexpr const char* kSearchTooLongText = "搜索内容过长";
inline constexpr const char* kSessionFilterTooLongText = "对话 ID 过长";
inline constexpr const char* kOutOfScopeText = "记录超出当前追踪范围或时间窗口";
inline constexpr const char* kExclusionCountText = "请每次选择 1–200 条提示词";
inline constexpr const char* kWithdrawnRestoreText = "这条提示词已从网站撤回，不能通过恢复待上传重新发布";

// PromptPage: {"items":[…],"total":…,"page":…,"page_size":40,"summary":{…}}.
Result<std::string> list_prompts(CommandContext& ctx, const PromptQuery& query);
// PromptDetail: the eleven item keys, then "content".
Result<std::string> prompt_detail(CommandContext& ctx, const std::string& id);
// PromptDetailPage: the eleven item keys, then "content", "page", "page_size", "total_pages".
Result<std::string> prompt_detail_page(CommandContext& ctx, const std::string& id, std::uint64_t page);
// Under the busy flag; answers "null".
Result<std::string> set_excluded(CommandContext& ctx, const std::vector<std::string>& ids, bool excluded);

}  // namespace qm::commands
