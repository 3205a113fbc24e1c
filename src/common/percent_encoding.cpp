/*
 * Percent-encodes bytes for the different parts of a URL and for form data, and decodes them
 * again. One predicate decides which bytes an encode set covers, and the appending encoder asks it
 * for each byte. Form encoding uses its own list of kept bytes instead, and writes a space as a
 * plus. Input is handled as raw bytes, so a non-ASCII character becomes one escape per UTF-8 byte.
 */
#include "common/percent_encoding.h"

#include "common/hex.h"

namespace qm {

bool in_percent_encode_set(unsigned char b, PercentEncodeSet set) {
    // Each set contains the one before it, so the checks fall through from the widest.
    switch (set) {
        case PercentEncodeSet::component:
            if (b == '$' || b == '%' || b == '&' || b == '+' || b == ',') return true;
            [[fallthrough]];
        case PercentEncodeSet::userinfo:
            if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|')
                return true;
            [[fallthrough]];
        case PercentEncodeSet::path:
            if (b == '?' || b == '`' || b == '{' || b == '}') return true;
            // Goes straight to the query set, so the apostrophe that special_query adds stays
            // unescaped in paths, user info and components.
            return in_percent_encode_set(b, PercentEncodeSet::query);
        case PercentEncodeSet::special_query:
            if (b == '\'') return true;
            [[fallthrough]];
        case PercentEncodeSet::query:
            if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
            return in_percent_encode_set(b, PercentEncodeSet::c0_control);
        case PercentEncodeSet::fragment:
            if (b == ' ' || b == '"' || b == '<' || b == '>' || b == '`') return true;
            [[fallthrough]];
        case PercentEncodeSet::c0_control:
            // Covers DEL and all non-ASCII bytes as well as the control characters.
            return b < 0x20 || b > 0x7E;
    }
    return false;
}

// Only the component set covers '%'. With the others, an existing "%20" passes unchanged; with
// component it becomes "%2520".
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (in_percent_encode_set(b, set)) {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        } else {
            out += ch;
        }
    }
}

std::string percent_encode(std::string_view bytes, PercentEncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    append_percent_encoded(out, bytes, set);
    return out;
}

std::string form_urlencode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // A literal '+' is not kept, so it becomes %2B and cannot be confused with an encoded
        // space.
        const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                          b == '-' || b == '.' || b == '_';
        if (kept) {
            out += ch;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi = -1, lo = -1;
        // Both digits must lie inside the text; a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            hi = hex_digit_value(text[i + 1]);
            lo = hex_digit_value(text[i + 2]);
        }
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41". A
            // plus stays a plus, so this alone does not undo form_urlencode.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace qm
