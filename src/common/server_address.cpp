#include "common/server_address.h"

#include "common/digest.h"
#include "common/utf8.h"

namespace qm {

Result<Url> normalize_server_url(std::string_view address) {
    if (address.size() > 4096) return Error("服务端地址过长");
    auto parsed = parse_url(trim_white_space(address));
    if (!parsed.ok()) return Error::wrap("服务端地址无效", std::move(parsed).error());
    Url url = std::move(parsed).value();
    if (!url.username().empty() || !url.password().empty() || url.query() || url.fragment())
        return Error("服务端地址不能包含账号、密码、查询参数或片段");
    const bool allowed_scheme = url.scheme() == "https" || (url.scheme() == "http" && is_loopback_host(url));
    if (!url.host() || !allowed_scheme) return Error("公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址");
    const std::string path = url.path();
    if (path.empty() || path.back() != '/') url.append_path_segment("");
    // Percent-encoding can make the normal form longer than what was typed; a base this function
    // would refuse must not come out of it (it is stored, and read again before every use).
    if (url.href().size() > 4096) return Error("服务端地址过长");
    return url;
}

bool is_loopback_host(const Url& url) {
    const auto& host = url.host();
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

Result<Url> resolve_endpoint(const Url& base, std::string_view relative) { return parse_url(relative, &base); }

Result<std::string> target_binding_for(std::string_view server_url, std::string_view collector_token) {
    QM_TRY_ASSIGN(const Url base, normalize_server_url(server_url));
    return sha256_hex_parts({base.href(), collector_token});
}

std::string server_identity_digest(const Url& base, std::string_view owner_uuid_lower_hyphenated) {
    return sha256_hex_parts({base.href(), owner_uuid_lower_hyphenated});
}

}  // namespace qm
