/*
 * Turns the host text of a URL into the form in which it is stored and written. parse_host picks
 * the route: brackets lead to IPv6, an opaque host is only checked and percent-encoded, and
 * anything else is percent-decoded and passed through domain_to_ascii. Only then does
 * ends_in_a_number decide whether the result is an IPv4 address, so one spelled with escapes is
 * still recognised. Both address kinds are turned into numbers and back, which gives equal
 * addresses equal text.
 */
#include "common/url_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/percent_encoding.h"
#include "common/utf8.h"

namespace qm::url_detail {
namespace {

// '%' is not in this set, so an opaque host may keep its escapes; is_forbidden_domain_code_point
// adds it for domains, which are already decoded by then.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Setting bit 0x20 folds 'A'..'F' onto 'a'..'f'. The caller must have checked the character with
// is_ascii_hex_digit.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Yields at least one part, so back() is valid in the callers: "" gives {""} and "a." gives {"a",
// ""}. The views point into `s`.
std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with 0x. Values beyond 2^32
// saturate, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // "0x" alone has no digits left here and counts as 0, while "08" fails because 8 is no octal
    // digit.
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c)) digit = static_cast<unsigned>(hex_value(c));
        else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) digit = static_cast<unsigned>(c - '0');
        else return std::nullopt;
        // The cap after each digit keeps value at 2^32 or less, so the next multiplication cannot
        // overflow 64 bits however long the part is.
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;
    }
    return value;
}

// Whether the last dot-separated part (ignoring one trailing dot) reads as a number, in which case
// the whole host must be an IPv4 address.
bool ends_in_a_number(std::string_view s) {
    auto parts = split_on_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
    auto parts = split_on_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Error("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return Error("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return Error("invalid IPv4 address");
    }
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return Error("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
    const Error invalid("invalid IPv6 address");
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    const auto end = s.size();

    if (at(p) == ':') {
        if (at(p + 1) != ':') return invalid;
        p += 2;
        // Piece 0 stays zero and compress becomes 1, the index from which the later pieces are
        // moved to the end.
        compress = ++piece;
    }
    while (p < end) {
        if (piece == 8) return invalid;
        if (s[p] == ':') {
            if (compress) return invalid;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < end && is_ascii_hex_digit(s[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
            ++p;
            ++length;
        }
        if (p < end && s[p] == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return invalid;
            // The digits just read as hex are read again as decimal.
            p -= length;
            if (piece > 6) return invalid;
            int numbers_seen = 0;
            while (p < end) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (s[p] == '.' && numbers_seen < 4) ++p;
                    else return invalid;
                }
                if (p >= end || !is_ascii_digit(s[p])) return invalid;
                while (p < end && is_ascii_digit(s[p])) {
                    const unsigned digit = static_cast<unsigned>(s[p] - '0');
                    // A second digit after 0 is refused, so "01" fails while "0" passes.
                    if (!v4) v4 = digit;
                    else if (*v4 == 0) return invalid;
                    else v4 = *v4 * 10 + digit;
                    if (*v4 > 255) return invalid;
                    ++p;
                }
                // Two numbers share a piece: 1 then 2 gives 0x0102, and piece moves on after the
                // second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid;
            break;
        }
        if (p < end && s[p] == ':') {
            ++p;
            // A single ':' at the end, as in "1:", fails; "1::" passes because the second ':' is
            // handled by the next round.
            if (p >= end) return invalid;
        } else if (p < end) {
            return invalid;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first. For "::1", piece is 2 and
        // compress 1, so one swap exchanges address[1] with address[7] and zeros fill the gap.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // A preceding piece has already written one ':', so a second completes "::"; only at
            // index 0 are both needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            // Leading zero nibbles are dropped, but the last is written in any case so that 0
            // gives "0".
            if (nibble != 0 || started || shift == 0) {
                out += digits[nibble];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

Result<std::string> parse_opaque_host(std::string_view s) {
    for (char c : s) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Error("invalid host character");
    }
    return percent_encode(s, PercentEncodeSet::c0_control);
}

}  // namespace

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return Error("invalid IPv6 address");
        QM_TRY_ASSIGN(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
        return serialize_ipv6(address);
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return Error("empty host");

    // Decoding comes before the domain checks, so "%41" is mapped like "A" and an encoded '/' is
    // refused as a '/'.
    const std::string domain = utf8_lossy(percent_decode(input));
    QM_TRY_ASSIGN(std::string ascii, domain_to_ascii(domain));
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

}  // namespace qm::url_detail
