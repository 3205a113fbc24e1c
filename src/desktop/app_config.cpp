#include "desktop/app_config.h"

#include <utility>

#include "desktop/app_identity.h"
#include "desktop/content_security_policy.h"
#include "platform/update_key.h"

namespace qm {

// The page's own meta element carries the same text: both come from
// src/desktop/content_security_policy.txt, read in at build time. The command channel is WebKit's
// script message handler, not a network connection, so the page needs no connection source.
std::string content_security_policy() { return kContentSecurityPolicy; }

Result<PackageInfo> package_info() {
    QM_TRY_ASSIGN(Version version, parse_server_version(program_version_text()));
    return PackageInfo{std::string(kPackageName), std::move(version), std::string(kAppDescription),
                       std::string(kAppAuthors)};
}

Result<AppConfig> built_in_config() {
    // The version must parse: a build whose version text does not stops before any window.
    QM_TRY(parse_server_version(program_version_text()));
    AppConfig config;
    config.product_name = kProductName;
    config.version_text = program_version_text();
    config.identifier = kAppIdentifier;
    WindowEntry main;
    main.title = kWindowTitle;
    config.windows.push_back(std::move(main));
    config.security.content_security_policy = content_security_policy();
    config.updater.public_key = platform::update_public_key();
    return config;
}

}  // namespace qm
