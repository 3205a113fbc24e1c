#pragma once
// Command answers are written with nlohmann's ordered JSON, so keys keep the order they are set in.

#include <nlohmann/json.hpp>
#include <string>

namespace qm::commands {

using ordered_json = nlohmann::ordered_json;

// Compact, UTF-8 as it is; a stray byte that is not UTF-8 becomes U+FFFD rather than failing.
inline std::string compact_json(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace qm::commands
