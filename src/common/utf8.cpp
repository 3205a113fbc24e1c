/*
 * Decodes and encodes UTF-8 and builds trimming, counting, cutting, validating and lossy repair on
 * one decoder. decode_utf8 leaves the position alone on failure, and the loops rely on that: they
 * either stop there or step past the bad bytes themselves. Counting, cutting and repair step by
 * maximal_subpart, so they agree on where a malformed piece ends. Nothing is kept between calls.
 */
#include "common/utf8.h"

namespace qm {

// The narrowed ranges for the second byte shut out overlong forms (after E0 and F0), the
// surrogates D800..DFFF (after ED) and values above 10FFFF (after F4). C0, C1, F5..FF and bare
// continuation bytes fall through to zero continuations.
Utf8Lead utf8_lead(unsigned char b0) {
    if (b0 >= 0xC2 && b0 <= 0xDF) return {1, 0x80, 0xBF};
    if (b0 == 0xE0) return {2, 0xA0, 0xBF};
    if (b0 >= 0xE1 && b0 <= 0xEC) return {2, 0x80, 0xBF};
    if (b0 == 0xED) return {2, 0x80, 0x9F};
    if (b0 >= 0xEE && b0 <= 0xEF) return {2, 0x80, 0xBF};
    if (b0 == 0xF0) return {3, 0x90, 0xBF};
    if (b0 >= 0xF1 && b0 <= 0xF3) return {3, 0x80, 0xBF};
    if (b0 == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

namespace {

// Length of the longest prefix at `pos` that could still begin a well-formed sequence (at least 1).
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
    const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(s[pos]));
    unsigned char lo = lead.first_low, hi = lead.first_high;
    std::size_t len = 1;
    for (std::size_t k = 0; k < lead.continuations && pos + len < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[pos + len]);
        if (b < lo || b > hi) break;
        // Only the first continuation byte has a lead-specific range; from the second on the full
        // range applies.
        lo = 0x80, hi = 0xBF;
        ++len;
    }
    return len;
}

}  // namespace

bool decode_utf8(std::string_view s, std::size_t& pos, char32_t& out) {
    if (pos >= s.size()) return false;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        ++pos;
        return true;
    }
    std::size_t len = maximal_subpart(s, pos);
    std::size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // A byte that cannot lead has length 1 while `want` is at least 2, so this one test rejects
    // both bad leads and cut-off sequences.
    if (len != want) return false;
    char32_t c = want == 2 ? (b0 & 0x1F) : want == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // Each continuation byte adds six bits. For E2 82 AC, c goes 0x2, 0x82, 0x20AC.
    for (std::size_t k = 1; k < want; ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    out = c;
    pos += want;
    return true;
}

// Expects a scalar value, as the range is not checked. U+00E9 takes the second branch and gives C3
// A9.
void append_utf8(std::string& dst, char32_t c) {
    if (c < 0x80) {
        dst += static_cast<char>(c);
    } else if (c < 0x800) {
        dst += static_cast<char>(0xC0 | (c >> 6));
        dst += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        dst += static_cast<char>(0xE0 | (c >> 12));
        dst += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        dst += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        dst += static_cast<char>(0xF0 | (c >> 18));
        dst += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        dst += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        dst += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        char32_t c = 0;
        // Decoding moves `next`, not `pos`, so the character that ends the loop stays in the
        // result. A malformed byte ends it too.
        if (!decode_utf8(text, next, c) || !is_white_space(c)) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_leading_white_space(text);
    // Walk forward remembering where the last non-space character ended.
    std::size_t pos = 0, end = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        if (!decode_utf8(text, pos, c)) {
            // A malformed byte counts as text and is kept. One byte per step is enough, since the
            // leftover continuation bytes fail to decode in turn.
            ++pos;
            end = pos;
        } else if (!is_white_space(c)) {
            end = pos;
        }
    }
    return text.substr(0, end);
}

void append_truncated(std::string& dst, std::string_view src, std::size_t n) {
    std::size_t pos = 0, taken = 0;
    while (pos < src.size() && taken < n) {
        char32_t c = 0;
        // A malformed piece uses up one of the `n` characters, and its bytes are later copied
        // unchanged.
        if (!decode_utf8(src, pos, c)) pos += maximal_subpart(src, pos);
        ++taken;
    }
    dst.append(src.substr(0, pos));
}

std::size_t char_count(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        if (!decode_utf8(text, pos, c)) pos += maximal_subpart(text, pos);
        ++count;
    }
    return count;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < bytes.size()) {
        if (!decode_utf8(bytes, pos, c)) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        char32_t c = 0;
        if (decode_utf8(bytes, pos, c)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out += "\xEF\xBF\xBD";
            // E2 82 41 becomes one U+FFFD and "A", because E2 82 is a single cut-off sequence.
            pos += maximal_subpart(bytes, pos);
        }
    }
    return out;
}

}  // namespace qm
