#pragma once
// The categories in which the updater reports its failures, so that the program can turn each
// into the kind and sentence the user sees.

#include <optional>
#include <string>

#include "common/error.h"

namespace qm {

enum class UpdaterFailure : int {
    kSetup = 0x55500001,  // no usable endpoint or package address, or the HTTP client cannot be built
    kNetwork,             // no answer, a time-out, a body cut short, or more bytes than announced
    kStatus,              // an answer outside 200..299 (204 aside for the release description)
    kFormat,              // the release description is not valid (JSON, fields, version, date, size)
    kPlatform,            // the release offers no package for this platform
    kSignature,           // the package signature is malformed, from another key, does not verify,
                          // or names another version or none
    kKey,                 // the configured public key is missing or not a minisign key
    kInstall,             // the verified package could not be installed
};

// An error of `kind`; the cause stays readable as context (its own code is replaced).
Error updater_error(UpdaterFailure kind, std::string message);
Error updater_error(UpdaterFailure kind, std::string message, const Error& cause);

// The category of an updater failure (signature failures are told by their own codes); none for
// an error that did not come from the updater.
std::optional<UpdaterFailure> updater_failure(const Error& error);

}  // namespace qm
