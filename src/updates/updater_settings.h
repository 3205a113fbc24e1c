#pragma once
// What the updater needs to know: this build's platform, the key that signs its packages, and the
// limits of its requests. The product uses the defaults; tests shorten the waits and bring their
// own certificate authority and key.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/version.h"
#include "platform/update_key.h"

namespace qm {

// The release endpoint's system and processor parts, and the platform key of the packages.
inline constexpr const char* kUpdateSystem = "linux";
inline constexpr const char* kUpdateArchitecture = "x86_64";
inline constexpr const char* kUpdatePlatformKey = "linux-x86_64";

struct UpdaterSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds release_timeout{20'000};    // the release description, body included
    std::chrono::milliseconds download_timeout{180'000};  // the whole package download
    std::size_t release_limit = 1 << 20;                  // bytes of a release description
    std::size_t package_limit = std::size_t{256} << 20;   // bytes of a package that announces none or more
    // Progress is reported once this many bytes have arrived or this much time has passed since
    // the last report, and once at the end, so that a download does not report every few KiB.
    std::uint64_t progress_bytes = 64 << 10;
    std::chrono::milliseconds progress_interval{250};
    std::string platform_key = kUpdatePlatformKey;
    std::string public_key = std::string(platform::update_public_key());  // Base64 of the key file
    std::string ca_file;  // PEM file of the authorities to trust; empty: the system bundle
    std::string user_agent = "quillmarsh-updater/" + std::string(program_version_text());
};

}  // namespace qm
