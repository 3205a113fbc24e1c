#pragma once
// The default window icon: the program's own PNG decoded into 32-bit RGBA pixels. It is the icon
// of the window and of the tray.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm {

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, no padding
};

// None when the bytes are empty or do not decode as an image; never an error.
std::optional<WindowIcon> decode_window_icon(std::span<const std::uint8_t> image);

}  // namespace qm
