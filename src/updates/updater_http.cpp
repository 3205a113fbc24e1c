/*
 * Prepares both parts of an updater fetch: the client with its timeouts and authorities, and the
 * GET it sends. Failures from either come back as kSetup, with the parser's or client's own error
 * kept as the cause.
 */
#include "updates/updater_http.h"

#include <string>
#include <utility>

#include "common/url.h"
#include "updates/updater_failure.h"

namespace qm {

Result<std::shared_ptr<HttpClient>> updater_client(const UpdaterSettings& settings, std::chrono::milliseconds timeout) {
    HttpClientSettings http;
    http.connect_timeout = settings.connect_timeout;
    http.request_timeout = timeout;
    http.user_agent = settings.user_agent;
    http.ca_file = settings.ca_file;
    auto client = HttpClient::create(std::move(http));
    if (!client.ok()) return updater_error(UpdaterFailure::kSetup, "无法建立更新连接", client.error());
    return std::move(client).value();
}

Result<HttpRequest> updater_get(std::string_view url, std::string_view accept, std::size_t body_limit) {
    auto parsed = parse_url(url);
    if (!parsed.ok()) return updater_error(UpdaterFailure::kSetup, "更新地址无效", parsed.error());
    if (parsed->scheme() != "https") return updater_error(UpdaterFailure::kSetup, "更新地址必须是 HTTPS 地址");
    HttpRequest request;
    // The request carries the parsed address, not the caller's text, so the address whose scheme
    // was tested is the one fetched.
    request.url = parsed->href();
    request.headers.push_back({"Accept", std::string(accept)});
    request.body_limit = body_limit;
    return request;
}

}  // namespace qm
