#pragma once
// The upload gate of the server's version policy: no uploads while this program is older than the
// lowest version the configured server accepts.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

// True when a policy of the configured server is known and this program meets its minimum; false
// when the text gives no usable policy (none, another server's, unreadable). A program below the
// minimum fails with the message that asks for an update; an address that does not normalise
// fails with its own message.
Result<bool> check_minimum_version(const std::optional<std::string>& policy_text, std::string_view server_url);

}  // namespace qm
