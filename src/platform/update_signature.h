#pragma once
// The signature check of an update package: the minisign signature must come from the
// verification key, cover exactly these bytes, and its trusted comment must state the version the
// release announces (a "version:<v>" field, compared by the version order, so "v1.0.0" and "1.0.0"
// match but "1.0.0+b" and "1.0.0" do not). Failures carry a SignatureFailure code.

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace qm::platform {

Status verify_update_package(std::string_view public_key, std::string_view signature, std::string_view package,
                             std::string_view announced_version);

// The same for a package already on disk (a staged file), read in pieces.
Status verify_update_package_file(std::string_view public_key, std::string_view signature,
                                  const std::filesystem::path& package, std::string_view announced_version);

}  // namespace qm::platform
