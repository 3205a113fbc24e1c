/*
 * Parses a version policy from JSON and compares program versions with its minimum.
 * client_policy_from_json reads the record first and checks its version texts afterwards, so a
 * policy it returns has versions that parse.
 */
#include "server/client_policy.h"

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_value.h"

namespace qm {
namespace {

constexpr const char* kFormatInvalid = "服务端版本策略格式无效";

}  // namespace

Status read_value(const json::Value& value, ClientPolicy& out) {
    // The record reader would also take an array of field values; a policy is an object only.
    if (value.kind() != json::Kind::object) return json::invalid_type(value, "struct ClientPolicy");
    // Filled locally and moved out only on success, so a failed read leaves `out` unchanged.
    ClientPolicy policy;
    QM_TRY(json::read_struct(value, "struct ClientPolicy",
                             {json::required("minimum_version", policy.minimum_version),
                              json::nullable("latest_version", policy.latest_version)}));
    out = std::move(policy);
    return ok();
}

Status check_policy_versions(const ClientPolicy& policy) {
    QM_TRY(parse_server_version(policy.minimum_version));
    if (policy.latest_version) QM_TRY(parse_server_version(*policy.latest_version));
    return ok();
}

Result<ClientPolicy> client_policy_from_json(std::string_view text) {
    ClientPolicy policy;
    auto parsed = json::parse(text);
    if (!parsed.ok()) return Error::wrap(kFormatInvalid, std::move(parsed).error());
    if (Status read = read_value(parsed.value(), policy); !read.ok()) {
        return Error::wrap(kFormatInvalid, std::move(read).error());
    }
    // Unlike the syntax and record errors above, a version error passes through without the format
    // message.
    QM_TRY(check_policy_versions(policy));
    return policy;
}

Result<bool> is_below_minimum(const Version& version, const ClientPolicy& policy) {
    QM_TRY_ASSIGN(const Version minimum, parse_server_version(policy.minimum_version));
    // A version equal to the minimum is not below it.
    return compare_versions(version, minimum) < 0;
}

bool update_required(const ClientPolicy& policy) {
    auto below = is_below_minimum(program_version(), policy);
    // A minimum that does not parse yields false, so an unreadable policy does not demand an
    // update.
    return below.ok() && below.value();
}

}  // namespace qm
