/*
 * Hands out the key text that the build compiled in as a macro.
 */
#include "platform/update_key.h"

#ifndef QM_UPDATE_PUBLIC_KEY
#error "QM_UPDATE_PUBLIC_KEY must be defined by the build (empty for none)"
#endif

namespace qm::platform {

std::string_view update_public_key() { return QM_UPDATE_PUBLIC_KEY; }

}  // namespace qm::platform
