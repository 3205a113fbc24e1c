#pragma once
// The release description an update endpoint publishes, and the package it names for this platform.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

struct ReleaseInfo {
    std::string version;                  // as the description states it (a leading "v" kept)
    std::optional<std::string> notes;     // as given, not cut
    std::optional<std::string> pub_date;  // RFC 3339 text as given
    std::string url;                      // the package address
    std::string signature;                // minisign signature text or its Base64
};

// One JSON object: `version` (a server version text), optional `notes` and `pub_date` (string or
// null), and the package either in `platforms` under `platform_key` (an object with `url` and
// `signature`) or, without `platforms`, as top-level `url` and `signature`. A description that
// names no package for this platform fails with kPlatform; anything else malformed with kFormat.
Result<ReleaseInfo> parse_release_description(std::string_view text, std::string_view platform_key);

}  // namespace qm
