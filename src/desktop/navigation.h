#pragma once
// Where the window's page comes from and where the window may go.

#include <string>
#include <string_view>

namespace qm {

// The shell serves the embedded page files under this scheme and host.
inline constexpr std::string_view kAssetScheme = "quillmarsh";
inline constexpr std::string_view kAssetHost = "localhost";
// The standard loopback host name.
inline constexpr std::string_view kLoopbackHost = "localhost";

// The address of one embedded page, e.g. "quillmarsh://localhost/index.html".
std::string asset_url(std::string_view page);

// True to let the window navigate to `target`: the asset scheme with any host, or http/https to
// the loopback host or the shell's own host (any port, path, query, fragment); nothing else.
bool guard_navigation(std::string_view target);

// True when `address` belongs to the shell's own asset origin (scheme, host, no port or user).
bool is_asset_origin(std::string_view address);

}  // namespace qm
