#pragma once
// Downloads an update package into memory, reporting progress while it arrives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "updates/updater_settings.h"

namespace qm {

// Bytes received since the previous call, and the total the answer announced (none when it
// announced no valid Content-Length). Calls are batched as the settings say; their byte counts
// add up to every byte of the package received.
using PackageProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GET `url` (https only; Accept "application/octet-stream"; redirects not followed), all of it
// within the download timeout. The package may not be longer than it announced nor than the
// package limit. Failures carry an UpdaterFailure category: kSetup for the address, kNetwork for
// no answer, a time-out, a body cut short or too long, kStatus for a status outside 200..299.
Result<std::string> download_package(std::string_view url, const PackageProgress& on_chunk,
                                     const UpdaterSettings& settings);

}  // namespace qm
