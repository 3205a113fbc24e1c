/*
 * Fetches a release description from the endpoint and compares its version with the running
 * program's. An empty optional is the normal answer for nothing newer, while errors are kept for
 * requests or descriptions that failed.
 */
#include "updates/release_check.h"

#include <utility>

#include "common/version.h"
#include "server/http_client.h"
#include "updates/updater_failure.h"
#include "updates/updater_http.h"

namespace qm {

Result<std::optional<ReleaseInfo>> check_release(std::string_view endpoint, const UpdaterSettings& settings) {
    QM_TRY_ASSIGN(HttpRequest request, updater_get(endpoint, "application/json", settings.release_limit));
    QM_TRY_ASSIGN(auto client, updater_client(settings, settings.release_timeout));
    auto sent = client->send(request);
    if (!sent.ok()) return updater_error(UpdaterFailure::kNetwork, "无法获取更新信息", sent.error());
    HttpResponse& response = *sent;
    // Taken before the body is looked at, since a 204 carries no description to parse.
    if (response.status == 204) return std::optional<ReleaseInfo>();
    if (response.status < 200 || response.status > 299)
        return updater_error(UpdaterFailure::kStatus, "更新信息请求失败（HTTP " + std::to_string(response.status) + "）");
    // An oversized description counts as a format failure, whereas one cut short below counts as a
    // network failure.
    if (response.body_state == BodyState::too_large) return updater_error(UpdaterFailure::kFormat, "更新信息过大");
    if (response.body_state == BodyState::incomplete)
        return updater_error(UpdaterFailure::kNetwork, "更新信息未完整收到", Error(response.body_failure));

    QM_TRY_ASSIGN(ReleaseInfo release, parse_release_description(response.body, settings.platform_key));
    // The description's version passed parse_server_version already.
    if (*parse_server_version(release.version) <= program_version()) return std::optional<ReleaseInfo>();
    return std::optional<ReleaseInfo>(std::move(release));
}

}  // namespace qm
