#pragma once
// UTF-8 text helpers: character counting and cutting, Unicode White_Space trimming, lossy decoding.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

bool is_white_space(char32_t c);  // Unicode White_Space property

// Without Unicode White_Space at both ends / at the start only. Input is UTF-8.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);

// Appends at most `n` characters (Unicode scalar values, never bytes) of `src` to `dst`.
void append_truncated(std::string& dst, std::string_view src, std::size_t n);

std::size_t char_count(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 with every ill-formed sequence (each maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& dst, char32_t c);

// Decodes one well-formed UTF-8 sequence at `pos`, advancing it; returns false (pos unchanged)
// when the bytes there are not a well-formed sequence.
bool decode_utf8(std::string_view bytes, std::size_t& pos, char32_t& out);

// What a byte that leads a multi-byte sequence asks of the bytes after it: how many continuation
// bytes follow, and the range the first of them lies in (the others lie in 0x80..0xBF). None of
// them for ASCII and for bytes that lead no well-formed sequence.
struct Utf8Lead {
    std::size_t continuations = 0;
    unsigned char first_low = 0x80;
    unsigned char first_high = 0xBF;
};
Utf8Lead utf8_lead(unsigned char lead);

}  // namespace qm
