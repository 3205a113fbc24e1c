#pragma once
// Text handed to a reader through a buffer of a given size, refilled by copying as a file read
// would: the same bytes, cut at every place a small window puts the cuts.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "scanner_json/byte_reader.h"

namespace qm::test {

inline BufferedReader windows(std::string_view text, std::size_t capacity) {
    auto read = [text, at = std::size_t{0}](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
        const std::size_t n = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
    return BufferedReader(read, std::nullopt, capacity);
}

}  // namespace qm::test
