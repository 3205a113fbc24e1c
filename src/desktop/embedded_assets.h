#pragma once
// The page's files and the program's icon, compiled into the program by the build.

#include <cstdint>
#include <span>

#include "desktop/asset_provider.h"

namespace qm {

// "/app.js", "/index.html", "/styles.css", each one brotli stream.
AssetTable embedded_asset_table();

// icons/128x128.png as it is.
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace qm
