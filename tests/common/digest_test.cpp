/*
 * Pins SHA-256 hex digests to known vectors and shows that hashing parts equals hashing them
 * joined by one zero byte.
 */
#include "common/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Digest, KnownVectorsAndZeroByteJoin) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero, which a plain C string would end at.
    EXPECT_EQ(sha256_hex_parts({"a", "bc"}), sha256_hex("a\0bc"s));
    EXPECT_EQ(sha256_hex_parts({"abc"}), sha256_hex("abc"));
    EXPECT_NE(sha256_hex_parts({"a", "bc"}), sha256_hex_parts({"ab", "c"}));
    EXPECT_EQ(sha256_hex_parts({"", ""}), sha256_hex("\0"s));
}

}  // namespace
}  // namespace qm
