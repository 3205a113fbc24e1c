#include "store/normalize_path.h"

#include <algorithm>

#include "common/utf8.h"
#include "platform/canonical_path.h"

namespace qm {

std::string normalize_path(std::string_view path) {
    auto canonical = platform::canonical_path(path);
    // A path that does not resolve is kept as written; the key must still be valid UTF-8 text.
    return normalize_path_text(canonical ? utf8_lossy(*canonical) : std::string(path));
}

std::string normalize_path_text(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.starts_with("//?/UNC/")) {
        text.replace(0, 8, "//");
    } else if (text.starts_with("//?/")) {
        text.erase(0, 4);
    }
    while (text.size() >= 2 && text.back() == '/') {
        if (text.size() == 3 && text[1] == ':') break;  // a drive root such as D:/
        text.pop_back();
    }
    return text;
}

}  // namespace qm
