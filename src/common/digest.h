#pragma once
// Lower-case hexadecimal SHA-256 digests.

#include <initializer_list>
#include <string>
#include <string_view>

namespace qm {

std::string sha256_hex(std::string_view bytes);

// The digest of the parts joined by exactly one zero byte (none after the last part).
std::string sha256_hex_parts(std::initializer_list<std::string_view> parts);

}  // namespace qm
