/*
 * Fetches the version policy with a single GET on a client made for this call. The scheme is
 * checked before anything is sent, then the outcome of sending, the status, the body and finally
 * the JSON. Sending, status and body failures get fixed user texts, while errors from client
 * creation, address resolution and policy parsing pass through unchanged.
 */
#include "server/policy_fetch.h"

#include <chrono>

#include "common/server_address.h"
#include "server/http_client.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotHttps = "软件更新需要 HTTPS 服务端地址";
constexpr const char* kNoAnswer = "无法连接更新服务，请检查网络后重试";
constexpr const char* kBadStatus = "服务端尚未提供有效版本策略，请稍后重试";
constexpr const char* kReadFailed = "版本策略读取失败，请稍后重试";
constexpr const char* kTooLarge = "服务端版本策略过大";

}  // namespace

Result<ClientPolicy> fetch_client_policy(const Url& base, const HttpTrust& trust) {
    // The policy decides whether uploads may go on; it is never taken over plain http.
    if (base.scheme() != "https") return Error(kNotHttps);

    HttpClientSettings settings;
    settings.connect_timeout = trust.connect_timeout.value_or(8s);
    settings.request_timeout = trust.request_timeout.value_or(15s);
    settings.user_agent = std::nullopt;
    settings.use_system_proxy = true;
    settings.ca_file = trust.ca_file;
    QM_TRY_ASSIGN(const std::shared_ptr<HttpClient> client, HttpClient::create(std::move(settings)));

    QM_TRY_ASSIGN(const Url endpoint, resolve_endpoint(base, "api/client-policy"));
    HttpRequest request;
    request.method = "GET";
    request.url = endpoint.href();
    request.body_limit = kMaxPolicyBodyBytes;
    auto sent = client->send(request);
    if (!sent.ok()) return Error::wrap(kNoAnswer, std::move(sent).error());
    HttpResponse response = std::move(sent).value();
    // Judged before the body, so a 404 with an oversized page gives kBadStatus and not kTooLarge.
    // A redirect ends here too, since the client returns it as an answer.
    if (response.status < 200 || response.status > 299) return Error(kBadStatus, response.status);

    QM_TRY_ASSIGN(const std::string body, take_body(std::move(response), kReadFailed, kTooLarge));
    return client_policy_from_json(body);
}

}  // namespace qm
