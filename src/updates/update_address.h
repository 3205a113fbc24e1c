#pragma once
// The addresses an update may use: an https server, its release endpoint for this build, and the
// package folder under it that every package must come from.

#include <string_view>

#include "common/error.h"
#include "common/url.h"

namespace qm {

inline constexpr const char* kUpdateNeedsHttps = "软件更新需要 HTTPS 服务端地址";
inline constexpr const char* kPackageOutsideServer = "更新下载地址不属于当前 HTTPS 服务端，已停止";

// The normalised server address, which must use https (a loopback http server does not do for
// updates); the normalisation's own error otherwise.
Result<Url> require_https_server(std::string_view address);

// "api/updates/<system>/<processor>/<program version>" under the server base.
Result<Url> release_endpoint(const Url& base);

// The package address to download, when `package_url` lies inside "downloads/updates/" of the
// base: https with no credentials, query or fragment, the base's origin (443 when no port is
// written), and a path that begins byte for byte with the base's path and "downloads/updates/"
// and names something below it. Else kPackageOutsideServer.
Result<Url> package_address_in(const Url& base, std::string_view package_url);

}  // namespace qm
