#include "common/percent_encoding.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FormUrlencode, KeepsOnlyLettersDigitsAndFourMarksAndWritesASpaceAsPlus) {
    EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(form_urlencode("a b&c=d+e"), "a+b%26c%3Dd%2Be");
    // Marks that other encodings keep are escaped here.
    EXPECT_EQ(form_urlencode("~!'()/?#%"), "%7E%21%27%28%29%2F%3F%23%25");
    EXPECT_EQ(form_urlencode("中\x01\x7f"), "%E4%B8%AD%01%7F");
    EXPECT_EQ(form_urlencode(""), "");
}

}  // namespace
}  // namespace qm
