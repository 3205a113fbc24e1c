/*
 * Hands over just address and key, so other settings leave the binding unchanged.
 */
#include "store/target_binding.h"

#include "common/server_address.h"

namespace qm {

Result<std::string> target_binding(const Settings& settings) {
    return target_binding_for(settings.server_url, settings.collector_token);
}

}  // namespace qm
