#include "updates/update_address.h"

#include <cstdint>
#include <string>

#include "common/server_address.h"
#include "common/version.h"
#include "updates/updater_settings.h"

namespace qm {

Result<Url> require_https_server(std::string_view address) {
    QM_TRY_ASSIGN(Url base, normalize_server_url(address));
    if (base.scheme() != "https") return Error(kUpdateNeedsHttps);
    return base;
}

Result<Url> release_endpoint(const Url& base) {
    // The system and processor parts name this build's platform ("linux", "x86_64"), so the server
    // can only offer packages made for it; a Windows package is never asked for here.
    const std::string relative = std::string("api/updates/") + kUpdateSystem + "/" + kUpdateArchitecture + "/" +
                                 std::string(program_version_text());
    return resolve_endpoint(base, relative);
}

Result<Url> package_address_in(const Url& base, std::string_view package_url) {
    const Error outside(kPackageOutsideServer);
    // The length, credential, query and fragment rules of a server address.
    if (!require_https_server(package_url).ok()) return outside;
    // Checked on the address exactly as it is fetched: the normalised form may carry a slash the
    // request would not, which would let the folder itself pass as a package inside it.
    auto parsed = parse_url(package_url);
    if (!parsed.ok()) return outside;
    const Url& package = *parsed;
    auto port = [](const Url& url) { return url.port().value_or(std::uint16_t{443}); };
    if (package.scheme() != base.scheme() || package.host() != base.host() || port(package) != port(base))
        return outside;
    const std::string folder = base.path() + "downloads/updates/";
    const std::string path = package.path();
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return outside;
    return package;
}

}  // namespace qm
