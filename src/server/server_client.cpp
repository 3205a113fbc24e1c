/*
 * Turns the stored settings into a client bound to one server base and one bearer key, and asks
 * that server which account the key belongs to. build_server_client checks the address before the
 * key and creates the HTTP client last, so bad settings fail without any connection.
 * fetch_identity starts from ServerClient::request, which resolves a relative path against the
 * base and attaches the authorization header, and then adds its own body and limit. The identity
 * is read from a response header, not from the body.
 */
#include "server/server_client.h"

#include <algorithm>

#include "common/uuid.h"
#include "common/server_address.h"
#include "store/settings.h"

namespace qm {
namespace {

constexpr std::size_t kMaxCollectorKeyBytes = 8192;
// The identity answer's body is not used; a little of it is read so the connection stays usable.
constexpr std::size_t kIdentityBodyLimit = 16384;
constexpr std::string_view kIdentityRequestBody = R"({"conversations":[],"projects":[]})";

// One byte outside tab and 0x20 to 0x7E, such as a byte of a multi-byte UTF-8 character, rejects
// the whole text.
bool is_visible_ascii_or_tab(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace

Result<HttpRequest> ServerClient::request(std::string_view method, std::string_view relative) const {
    QM_TRY_ASSIGN(const Url endpoint, resolve_endpoint(base_, relative));
    HttpRequest request;
    request.method = std::string(method);
    request.url = endpoint.href();
    request.headers.push_back(auth_);
    return request;
}

Result<ServerClient> build_server_client(const Settings& settings, const HttpTrust& trust) {
    QM_TRY_ASSIGN(Url base, normalize_server_url(settings.server_url));
    const std::string& key = settings.collector_token;
    if (key.empty() || key.size() > kMaxCollectorKeyBytes) return Error("请先填写本人账号的采集密钥");
    // Narrower than visible text with blanks: space (0x20) and tab fail as well, so a key pasted
    // with a trailing newline or space stops here.
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7E; }))
        return Error("采集密钥包含无效字符");
    HttpHeader auth{"Authorization", "Bearer " + key, /*sensitive=*/true};
    if (!is_valid_header_value(auth.value)) return Error("采集密钥无效");

    HttpClientSettings http;
    http.connect_timeout = trust.connect_timeout.value_or(std::chrono::seconds(10));
    http.request_timeout = trust.request_timeout.value_or(std::chrono::seconds(120));
    http.user_agent = std::string(kUserAgent);
    http.use_system_proxy = base.scheme() == "https";
    http.ca_file = trust.ca_file;
    auto client = HttpClient::create(std::move(http));
    if (!client.ok()) return Error("无法初始化 HTTPS 客户端");
    return ServerClient(std::move(base), std::move(client).value(), std::move(auth));
}

Result<std::string> fetch_identity(const ServerClient& client) {
    QM_TRY_ASSIGN(HttpRequest request, client.request("POST", "api/collector/catalog"));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::string(kIdentityRequestBody);
    request.body_limit = kIdentityBodyLimit;
    auto sent = client.http()->send(request);
    if (!sent.ok()) return Error("无法连接服务端，请检查网址和网络");
    QM_TRY_ASSIGN(const HttpResponse response, check_status(std::move(sent).value()));

    const auto owner = response.headers.get("X-Quillmarsh-Owner");
    std::optional<Uuid> uuid;
    // A missing header, one with other bytes and one that is no UUID all leave uuid empty and end
    // in the same error.
    if (owner && is_visible_ascii_or_tab(*owner)) uuid = parse_uuid(*owner);
    if (!uuid) return Error("服务端未返回有效用户标识，请更新服务端");
    // The digest uses the parsed UUID written out again, so two spellings that parse to the same
    // UUID give the same identity.
    return server_identity_digest(client.base(), uuid_to_text(*uuid));
}

}  // namespace qm
