/*
 * Builds embedded page addresses and judges others by their parsed parts, so text that does not
 * parse is refused by both checks.
 */
#include "desktop/navigation.h"

#include "common/url.h"

namespace qm {

std::string asset_url(std::string_view page) {
    return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + std::string(page);
}

bool guard_navigation(std::string_view target) {
    auto url = parse_url(target);
    if (!url.ok() || url->scheme().empty()) return false;
    if (url->scheme() == kAssetScheme) return true;
    if (url->scheme() != "http" && url->scheme() != "https") return false;
    const std::optional<std::string>& host = url->host();
    return host && (*host == kLoopbackHost || *host == kAssetHost);
}

bool is_asset_origin(std::string_view address) {
    auto url = parse_url(address);
    return url.ok() && url->scheme() == kAssetScheme && url->host() && *url->host() == kAssetHost &&
           !url->port() && url->username().empty() && url->password().empty();
}

}  // namespace qm
