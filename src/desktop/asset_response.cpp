/*
 * Turns a requested address into a full response by checking scheme and host, fetching the file
 * and then setting its headers. Each failure along the way ends in the same 404, and only a found
 * file carries the policy.
 */
#include "desktop/asset_response.h"

#include "common/url.h"
#include "desktop/navigation.h"

namespace qm {

// The comparison is case-sensitive, so "/a.PNG" falls through to the generic binary type.
std::string asset_content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

std::string policy_with_digests(std::string_view policy, const CspDigests& digests) {
    std::string added;
    for (const auto* list : {&digests.page, &digests.global})
        for (const std::string& d : *list) added += " " + d;
    if (added.empty()) return std::string(policy);
    std::string out;
    std::size_t start = 0;
    // The last directive sets `end` to the policy's size, so `start` becomes size + 2 and the loop
    // ends.
    while (start <= policy.size()) {
        std::size_t end = policy.find("; ", start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        if (!out.empty()) out += "; ";
        out += directive;
        // The name must stand alone or be followed by a blank, so "script-src-elem" is not
        // matched. With one digest D, "script-src 'self'" becomes "script-src 'self' D"; other
        // directives are copied as they are.
        if (directive == "script-src" || directive.starts_with("script-src ")) out += added;
        start = end + 2;
    }
    return out;
}

AssetResponse serve_asset(const AssetProvider& assets, std::string_view address, std::string_view policy) {
    AssetResponse response;
    auto url = parse_url(address);
    std::optional<std::vector<std::uint8_t>> body;
    std::string path;
    if (url.ok() && url->scheme() == kAssetScheme && url->host() && *url->host() == kAssetHost) {
        path = url->path();
        body = assets.get(path);
    }
    // Tests whether there is a body, not its length: an empty file is still answered with 200.
    if (!body) {
        response.status = 404;
        response.reason = "Not Found";
        response.content_type = "text/plain; charset=utf-8";
        response.headers = {{"Content-Type", response.content_type}};
        return response;
    }
    response.content_type = asset_content_type(path);
    response.body = std::move(*body);
    response.headers = {{"Content-Type", response.content_type},
                        {"Content-Security-Policy", policy_with_digests(policy, assets.csp_digests(path))}};
    return response;
}

}  // namespace qm
