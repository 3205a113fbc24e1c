/*
 * Makes random UUIDs and converts between their 16 bytes and text. Reading picks the accepted form
 * by length alone, strips any wrapping, and leaves the digits to parse_hex; writing has a single
 * form, which uuid_text shares.
 */
#include "common/uuid.h"

#include <sodium.h>

#include <cstdlib>

#include "common/hex.h"
#include "common/sodium_ready.h"

namespace qm {
namespace {

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Reads 32 hex digits, with hyphens exactly at the 8-4-4-4-12 positions when `hyphenated`.
std::optional<Uuid> parse_hex(std::string_view s, bool hyphenated) {
    // Must start zeroed, because the digits are OR-ed in.
    Uuid out{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (hyphenated && is_hyphen_position(i)) {
            if (s[i] != '-') return std::nullopt;
            continue;
        }
        const int v = hex_digit_value(s[i]);
        if (v < 0) return std::nullopt;
        // `nibble` counts digits only, so hyphens do not shift the output: "4f" stores 0x40, then
        // 0x4f. Callers pass exactly 32 or 36 characters, which keeps the index within 16 bytes.
        out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    return out;
}

// Only `a` is folded, so `lower` must already be in lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) return false;
    }
    return true;
}

void ensure_sodium() {
    // Without a working random source no UUID can be made; continuing would hand out guessable ids.
    if (!sodium_ready()) std::abort();
}

}  // namespace

std::string uuid_text() {
    // Has to come before the random bytes are drawn; it ends the process if libsodium is not
    // ready.
    ensure_sodium();
    Uuid u;
    randombytes_buf(u.data(), u.size());
    // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);  // variant 10
    return uuid_to_text(u);
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    // The lengths are 32 digits, 36 with four hyphens, 38 with two braces, and 45 with the
    // nine-character prefix.
    switch (text.size()) {
        case 32:
            return parse_hex(text, false);
        case 36:
            return parse_hex(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_hex(text.substr(1, 36), true);
        case 45:
            if (!equals_ignoring_ascii_case(text.substr(0, kUrn.size()), kUrn)) return std::nullopt;
            return parse_hex(text.substr(kUrn.size()), true);
        default:
            return std::nullopt;
    }
}

std::string uuid_to_text(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // These are byte indexes; they put hyphens at text positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 0x0f];
    }
    return out;
}

}  // namespace qm
