#pragma once
// Random (version 4) UUIDs and the textual UUID forms the program reads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using Uuid = std::array<std::uint8_t, 16>;

// A new random version-4 UUID from the system random source, as uuid_to_text writes it.
std::string uuid_text();

// Accepts exactly: 32 hex digits; the hyphenated 8-4-4-4-12 form; the hyphenated form in braces;
// "urn:uuid:" (prefix in any letter case) followed by the hyphenated form. Hex digits in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

// 36 lower-case characters, hyphenated 8-4-4-4-12.
std::string uuid_to_text(const Uuid& uuid);

}  // namespace qm
