/*
 * Compares the program's version with the minimum in the cached policy, after normalising the
 * server address the policy is matched against.
 */
#include "service/minimum_version.h"

#include "common/server_address.h"
#include "common/version.h"
#include "server/client_policy.h"
#include "server/policy_cache.h"

namespace qm {

Result<bool> check_minimum_version(const std::optional<std::string>& policy_text, std::string_view server_url) {
    QM_TRY_ASSIGN(const Url base, normalize_server_url(server_url));
    const std::optional<ClientPolicy> policy = parse_cached_policy(policy_text, base);
    // An unusable policy is no error: the caller gets false and can tell it apart from a version
    // that was checked and met.
    if (!policy) return false;
    QM_TRY_ASSIGN(const bool below, is_below_minimum(program_version(), *policy));
    if (below)
        return Error("服务端要求 v" + policy->minimum_version + " 或以上，请先更新软件再上传；本机扫描和预览仍可使用");
    return true;
}

}  // namespace qm
