#include "desktop/app_config.h"

#include <string_view>
#include <utility>

#include "desktop/app_identity.h"
#include "platform/update_key.h"

namespace qm {
namespace {

struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
};

// The command channel is WebKit's script message handler, not a network connection, so the
// page needs no connection source at all.
const std::vector<Directive>& policy_directives() {
    static const std::vector<Directive> directives = {
        {"default-src", {"'self'"}}, {"script-src", {"'self'"}},      {"style-src", {"'self'"}},
        {"img-src", {"'self'", "data:"}}, {"font-src", {"'self'"}},  {"connect-src", {"'none'"}},
        {"object-src", {"'none'"}},  {"base-uri", {"'none'"}},         {"form-action", {"'none'"}},
        {"frame-src", {"'none'"}},
    };
    return directives;
}

}  // namespace

std::string content_security_policy() {
    std::string out;
    for (const Directive& d : policy_directives()) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (std::string_view s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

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
