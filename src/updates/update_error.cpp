/*
 * Translates an updater failure into the kind and sentence the status shows, copying the caller's
 * fallback pair when no class matches.
 */
#include "updates/update_error.h"

#include "updates/update_status.h"
#include "updates/updater_failure.h"

namespace qm {

UpdateErrorReport classify_update_error(const Error& error, std::string_view fallback_kind,
                                        std::string_view fallback_message) {
    const auto failure = updater_failure(error);
    // An error status counts as a network fault: during a download, kStatus gives kNetwork, not
    // the caller's kInstall.
    if (failure == UpdaterFailure::kNetwork || failure == UpdaterFailure::kStatus)
        return {update_error_kind::kNetwork, kUpdateNetworkMessage};
    if (failure == UpdaterFailure::kPlatform) return {update_error_kind::kUnsupported, kUpdateUnsupportedMessage};
    if (failure == UpdaterFailure::kSignature) return {update_error_kind::kSignature, kUpdateSignatureMessage};
    return {std::string(fallback_kind), std::string(fallback_message)};
}

}  // namespace qm
