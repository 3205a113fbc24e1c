/*
 * Packs a second launch into one bounded byte string and unpacks it again. Position alone tells
 * the fields apart: the first is the working folder, the rest are arguments, so both directions
 * must keep that order.
 */
#include "platform/launch_message.h"

namespace qm::platform {
namespace {

bool append_field(std::string& out, std::string_view field) {
    if (field.find('\0') != std::string_view::npos) return false;
    // The size of out never exceeds the limit, so the subtraction cannot wrap; the extra 1 is the
    // terminator.
    if (field.size() + 1 > kMaxLaunchMessageBytes - out.size()) return false;
    out.append(field);
    out.push_back('\0');
    return true;
}

}  // namespace

std::optional<std::string> encode_launch(const SecondLaunch& launch) {
    std::string out;
    if (!append_field(out, launch.working_folder)) return std::nullopt;
    for (const std::string& argument : launch.arguments) {
        if (!append_field(out, argument)) return std::nullopt;
    }
    return out;
}

std::optional<SecondLaunch> decode_launch(std::string_view bytes) {
    // The final zero byte guarantees that every find below succeeds. "/a\0x\0" yields folder "/a"
    // and argument "x".
    if (bytes.empty() || bytes.size() > kMaxLaunchMessageBytes || bytes.back() != '\0') return std::nullopt;
    SecondLaunch launch;
    bool first = true;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        std::string field(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (first) launch.working_folder = std::move(field);
        else launch.arguments.push_back(std::move(field));
        first = false;
    }
    return launch;
}

}  // namespace qm::platform
