#pragma once
// What the asset scheme answers for one request: the file from the embedded table with its
// content type and the page's content security policy.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/asset_provider.h"

namespace qm {

struct AssetResponse {
    int status = 200;
    std::string reason = "OK";
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::vector<std::uint8_t> body;
};

// "text/html; charset=utf-8" and the like by the path's extension.
std::string asset_content_type(std::string_view path);

// `policy` with the digests added to its script-src directive.
std::string policy_with_digests(std::string_view policy, const CspDigests& digests);

// The answer for `address` on the asset scheme: 404 for another host or a path the table lacks.
AssetResponse serve_asset(const AssetProvider& assets, std::string_view address, std::string_view policy);

}  // namespace qm
