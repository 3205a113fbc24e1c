/*
 * Checks the UUID parser against fixed tables of accepted and refused texts, then the generator
 * against the parser. Accepted forms must all yield the same sixteen bytes, and generated texts
 * must survive a round trip through parse_uuid and uuid_to_text. The round trip leans on the
 * parser, so when both kinds of test fail, look at the parser tables first.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm {
namespace {

// Bytes stand in the order of the text, two hex digits each. Byte 6 is 0x12, so its version digit
// is 1: parsing must not insist on the version 4 that uuid_text produces.
const Uuid kExpected = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                        0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(ParseUuid, AcceptsTheFourFormsInEitherCase) {
    const char* good[] = {
        "123e4567e89b12d3a456426614174000",
        "123E4567E89B12D3A456426614174000",
        "123e4567-e89b-12d3-a456-426614174000",
        "123E4567-e89B-12D3-A456-426614174000",
        "{123e4567-e89b-12d3-a456-426614174000}",
        "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
        "URN:UUID:123E4567-E89B-12D3-A456-426614174000",
        "Urn:Uuid:123e4567-e89b-12d3-a456-426614174000",
    };
    for (const char* text : good) {
        std::optional<Uuid> u = parse_uuid(text);
        ASSERT_TRUE(u) << text;
        EXPECT_EQ(*u, kExpected) << text;
    }
    // Output has a single form, lower case with hyphens, whichever form was parsed.
    EXPECT_EQ(uuid_to_text(kExpected), "123e4567-e89b-12d3-a456-426614174000");
}

TEST(ParseUuid, RefusesEverythingElse) {
    // Several entries keep the usual 36 characters, such as the moved hyphens and the missing
    // hyphen made up for by an extra digit, so a length check alone would let them through; each
    // position has to be checked.
    const char* bad[] = {
        "",
        "123e4567-e89b-12d3-a456 426614174000",     // space in place of a hyphen
        "123e4567-e89b-12d3-a456-42661417400 ",     // trailing space inside the length
        " 123e4567-e89b-12d3-a456-426614174000",    // leading space
        "123e4567e89b12d3a45642661417400",          // 31 digits
        "123e4567e89b12d3a4564266141740000",        // 33 digits
        "123e4567e89b12d3a45642661417400g",         // not hex
        "123e4567-e89b-12d3-a456-42661417400g",
        "123e4567e-89b-12d3-a456-426614174000",     // hyphen moved
        "123e-4567-e89b-12d3-a456426614174000",
        "123e4567-e89b-12d3-a4564-26614174000",
        "123e4567-e89b12d3-a456-4266141740000",     // hyphen missing, extra digit
        "{123e4567-e89b-12d3-a456-426614174000",    // unbalanced braces
        "123e4567-e89b-12d3-a456-426614174000}",
        "(123e4567-e89b-12d3-a456-426614174000)",   // other brackets
        "}123e4567-e89b-12d3-a456-426614174000{",
        "{123e4567e89b12d3a456426614174000}",       // braces around the plain form
        "urn:uuid:123e4567e89b12d3a456426614174000",  // URN with the plain form
        "urn:uuid:{123e4567-e89b-12d3-a456-426614174000}",
        "urn-uuid:123e4567-e89b-12d3-a456-426614174000",
        "uuid:123e4567-e89b-12d3-a456-426614174000",
        "+123e4567-e89b-12d3-a456-426614174000",
        "123e4567-e89b-12d3-a456-+42661417400",     // sign where a digit belongs
    };
    for (const char* text : bad) EXPECT_FALSE(parse_uuid(text)) << text;
}

TEST(UuidText, IsARandomVersion4UuidInLowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = uuid_text();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t j = 0; j < text.size(); ++j) {
            // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                ASSERT_EQ(text[j], '-') << text;
            } else {
                ASSERT_TRUE((text[j] >= '0' && text[j] <= '9') || (text[j] >= 'a' && text[j] <= 'f')) << text;
            }
        }
        std::optional<Uuid> u = parse_uuid(text);
        ASSERT_TRUE(u);
        // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant.
        // Masking with 0xc0 ignores the six random bits below, so 0x80 to 0xbf pass.
        EXPECT_EQ((*u)[6] >> 4, 4) << text;       // version 4
        EXPECT_EQ((*u)[8] & 0xc0, 0x80) << text;  // variant 10
        EXPECT_EQ(uuid_to_text(*u), text);
        seen.insert(text);
    }
    // The set drops duplicates, so a size of 200 means that no text came twice.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace qm
