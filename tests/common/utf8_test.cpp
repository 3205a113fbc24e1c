#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Utf8, AppendTruncatedCountsCharactersNotBytes) {
    std::string title(299, 'a');
    title += "中文";  // 301 characters, the last two of three bytes each
    std::string out = "x";
    append_truncated(out, title, 300);
    EXPECT_EQ(out, "x" + std::string(299, 'a') + "中");
    EXPECT_EQ(char_count(out), 301u);

    std::string emoji;
    append_truncated(emoji, "😀😀", 1);
    EXPECT_EQ(emoji, "😀");
    std::string all;
    append_truncated(all, "abc", 10);
    EXPECT_EQ(all, "abc");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\n\u3000\u00a0https://a/ \u2028\u0085"), "https://a/");
    EXPECT_EQ(trim_white_space("\u200b x \u200b"), "\u200b x \u200b");  // zero width space is not White_Space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_leading_white_space("  a  "), "a  ");
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 中文", "plain 中文"},
        {"a\xff" "b", "a\uFFFD" "b"},
        {"\xe4\xb8", "\uFFFD"},                      // truncated three-byte sequence is one subpart
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},     // surrogate: every byte on its own
        {"\xf0\x9f\x98", "\uFFFD"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},               // overlong
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

}  // namespace
}  // namespace qm
