#pragma once

#include <string_view>

namespace qm::platform {

// Names the data, config and runtime folders and the autostart entry.
inline constexpr std::string_view kAppId = "io.quillmarsh.desktop";

}  // namespace qm::platform
