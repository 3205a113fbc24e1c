#pragma once
// The bytes a second launch sends to the running instance: its working folder and then each
// argument, every field ended by a zero byte. Bounded, so the receiver never reads without end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace qm::platform {

inline constexpr std::size_t kMaxLaunchMessageBytes = 64 * 1024;

// None when the launch does not fit in `kMaxLaunchMessageBytes` or a field holds a zero byte.
std::optional<std::string> encode_launch(const SecondLaunch& launch);

// None for anything `encode_launch` cannot have written.
std::optional<SecondLaunch> decode_launch(std::string_view bytes);

}  // namespace qm::platform
