#include "common/json_write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "common/json_parse.h"

namespace qm::json {
namespace {

TEST(JsonWrite, QuotesLikeTheDocumentWriter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"\"\\/", "\"\\\"\\\\/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"中文😀", "\"中文😀\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_quote(c.in), c.out) << c.in;
        EXPECT_EQ(json_quote(c.in), nlohmann::ordered_json(c.in).dump()) << c.in;
        auto back = parse(json_quote(c.in));
        ASSERT_TRUE(back.ok()) << c.in;
        EXPECT_EQ(back->as_string(), c.in);
    }
}

TEST(JsonWrite, RepairsIllFormedUtf8) {
    EXPECT_EQ(json_quote("a\xff" "b\xe4\xb8"), "\"a\uFFFD" "b\uFFFD\"");
}

}  // namespace
}  // namespace qm::json
