#pragma once
// Semantic versions (2.0.0) as the collection server and the update packages state them, and the
// version of this program.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the hyphen; empty when there is none
    std::string build;        // without the plus sign; empty when there is none
};

// A version text from the server or the cache: at most 128 bytes, one leading lower-case "v"
// allowed, the rest a strict semantic version (no leading zeros, no white space).
Result<Version> parse_server_version(std::string_view text);

// Major, minor and patch numerically, then pre-release precedence (none ranks above any), then
// the build metadata, so that two versions differing only in build metadata are not equal.
// Build metadata ranks none first, then identifier by identifier: numeric ones below others and
// by value (then fewer leading zeros first), others byte-wise, a longer list above its prefix.
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare_versions(a, b); }
inline bool operator==(const Version& a, const Version& b) { return compare_versions(a, b) == 0; }

// The version of this program as text ("0.9.0") and parsed.
std::string_view program_version_text();
const Version& program_version();

}  // namespace qm
