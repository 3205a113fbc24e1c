// Stand-in for normalize_path until store/normalize_path.cpp joins this branch; remove it then
// (the two definitions clash at link time).
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace qm {

std::string normalize_path(std::string_view path) {
    std::string text(path);
    if (std::unique_ptr<char, decltype(&::free)> real(::realpath(text.c_str(), nullptr), &::free); real) {
        text = utf8_lossy(real.get());
    }
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.starts_with("//?/UNC/")) text.replace(0, 8, "//");
    else if (text.starts_with("//?/")) text.erase(0, 4);
    while (text.size() >= 2 && text.back() == '/') {
        if (text.size() == 3 && text[1] == ':') break;
        text.pop_back();
    }
    return text;
}

}  // namespace qm
