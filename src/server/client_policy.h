#pragma once
// The collection server's version policy for this program: the lowest version it still takes
// uploads from and, optionally, the newest one it offers.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/version.h"

namespace qm {

namespace json {
class Value;
}

// Both texts exactly as the server sent them (a leading "v" kept); each passed
// parse_server_version when the policy was read.
struct ClientPolicy {
    std::string minimum_version;
    std::optional<std::string> latest_version;  // shown to the user only
    bool operator==(const ClientPolicy&) const = default;
};

// One JSON object: `minimum_version` a string (required), `latest_version` a string or null (may
// be absent), other keys skipped whatever their value, a known key given twice refused. Only the
// shape is checked here; the reader's message says what is wrong.
Status read_value(const json::Value& value, ClientPolicy& out);

// Both version texts (the latest one when present) pass parse_server_version; its error unchanged.
Status check_policy_versions(const ClientPolicy& policy);

// A policy body of the server: any format fault is "服务端版本策略格式无效" (the reader's message
// kept as context), then the version texts are checked.
Result<ClientPolicy> client_policy_from_json(std::string_view text);

// Whether `version` lies below the policy's minimum by the version order; a minimum that does not
// parse is its parse error.
Result<bool> is_below_minimum(const Version& version, const ClientPolicy& policy);

// This program's version lies below the policy's minimum. False for a minimum that does not parse,
// which no policy read by the functions here has.
bool update_required(const ClientPolicy& policy);

}  // namespace qm
