#include "scanner/message_twins.h"

#include <cstddef>
#include <utility>

#include "common/utf8.h"

namespace qm {
namespace {

constexpr std::string_view image_open = "<image name=";
constexpr std::string_view image_close = "</image>";

// The bytes of the image wrapper part that opens `s` ("<image name=…>" or "</image>") with the
// line feed that joined it to the next part, or 0 when `s` does not open with one.
std::size_t wrapper_part(std::string_view s) {
    std::size_t n = 0;
    if (s.starts_with(image_close)) {
        n = image_close.size();
    } else if (s.starts_with(image_open)) {
        const std::size_t end = s.find_first_of(">\n", image_open.size());
        if (end == std::string_view::npos || s[end] != '>') return 0;
        n = end + 1;
    } else {
        return 0;
    }
    return n < s.size() && s[n] == '\n' ? n + 1 : 0;
}

// The byte at `i` as the normalised text has it, and the bytes of `s` it stands for: a carriage
// return before a line feed goes with it.
std::pair<char, std::size_t> unit_at(std::string_view s, std::size_t i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return {'\n', 2};
    return {s[i], 1};
}

}  // namespace

bool same_message_twice(std::string_view response, std::string_view event) {
    std::string_view r = trim_white_space(response);
    while (const std::size_t n = wrapper_part(r)) r = trim_leading_white_space(r.substr(n));
    const std::string_view e = trim_white_space(event);
    // Matching equal bytes first is never wrong: a line feed of `r` left unmatched can always be
    // one that joined two parts.
    std::size_t i = 0, j = 0;
    while (i < r.size() || j < e.size()) {
        if (i >= r.size()) return false;
        const auto [a, a_bytes] = unit_at(r, i);
        if (j < e.size()) {
            const auto [b, b_bytes] = unit_at(e, j);
            if (a == b) {
                i += a_bytes;
                j += b_bytes;
                continue;
            }
        }
        if (a != '\n') return false;
        i += a_bytes;
    }
    return true;
}

}  // namespace qm
