#pragma once
// Everything a reader gives, as one string.

#include <gtest/gtest.h>

#include <string>

#include "scanner_json/byte_reader.h"

namespace qm::test {

inline std::string drain(ByteReader& in) {
    std::string out;
    for (;;) {
        auto bytes = in.fill();
        EXPECT_TRUE(bytes.ok());
        if (!bytes.ok() || bytes->empty()) return out;
        out.append(*bytes);
        in.consume(bytes->size());
    }
}

}  // namespace qm::test
