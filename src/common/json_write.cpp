/*
 * Builds a JSON string literal in one pass over the bytes, after replacing any ill-formed UTF-8.
 */
#include "common/json_write.h"

#include "common/utf8.h"

namespace qm::json {

std::string json_quote(std::string_view utf8) {
    std::string repaired;
    if (!is_valid_utf8(utf8)) {
        repaired = utf8_lossy(utf8);
        // The view now points into `repaired`, which is declared outside this block so that it
        // outlives the loop below.
        utf8 = repaired;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace qm::json
