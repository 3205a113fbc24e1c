#pragma once
// What the fuzz targets share: the input as text, a reader that hands it out in small windows (so
// every token also meets a window boundary), and a check that stops the run with a message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/error.h"
#include "scanner_json/byte_reader.h"
#include "support/window_reader.h"

namespace qm::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise: libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) fail(what, detail);
}

inline std::string outcome(const Status& s) { return s.ok() ? "ok" : "error: " + s.error().message(); }
template <class T>
std::string outcome(const Result<T>& r) {
    return r.ok() ? "ok" : "error: " + r.error().message();
}

using test::windows;

// A small window size chosen by the input, so that the same bytes meet several.
inline std::size_t small_capacity(std::string_view text) {
    constexpr std::size_t sizes[] = {1, 2, 3, 4, 5, 7, 16, 33};
    std::size_t h = text.size();
    for (unsigned char c : text.substr(0, 8)) h = h * 31 + c;
    return sizes[h % std::size(sizes)];
}

}  // namespace qm::fuzz
