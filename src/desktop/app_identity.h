#pragma once
// Who the application is: the names and texts its window, tray and package information show.

#include <string_view>

#include "platform/app_id.h"

namespace qm {

inline constexpr std::string_view kProductName = "Quillmarsh";
inline constexpr std::string_view kAppIdentifier = platform::kAppId;
inline constexpr std::string_view kAppDescription = "Local Codex prompt review and personal server archive";
inline constexpr std::string_view kPackageName = "quillmarsh";
inline constexpr std::string_view kAppAuthors = "";

// The product name, a blank, U+00B7 MIDDLE DOT, a blank and the Chinese words; also the tray's
// tooltip.
inline constexpr std::string_view kWindowTitle = "Quillmarsh \u00b7 提示词归档";

}  // namespace qm
