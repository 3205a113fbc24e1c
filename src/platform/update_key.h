#pragma once
// The public key that signs this program's update packages, fixed at build time.

#include <string_view>

namespace qm::platform {

// The Base64 of the minisign public key file (the build setting QM_UPDATE_PUBLIC_KEY); empty when
// the build has none, and then the update check says it cannot install updates.
std::string_view update_public_key();

}  // namespace qm::platform
