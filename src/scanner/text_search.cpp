/*
 * Searches and replaces substrings in a single pass over the source text.
 */
#include "scanner/text_search.h"

namespace qm {

bool text_contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

std::string text_replace(std::string_view text, std::string_view needle, std::string_view replacement) {
    // An empty needle matches everywhere without advancing `from`, so the loop would never end.
    if (needle.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, from)) {
        out.append(text, from, at - from);
        out += replacement;
        // Resumes behind the match in the source, so inserted text is not searched: "aaa" with
        // "aa" replaced by "b" gives "ba".
        from = at + needle.size();
    }
    out.append(text, from);
    return out;
}

}  // namespace qm
