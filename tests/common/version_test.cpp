/*
 * Checks how version texts are parsed, refused and ordered, and that the program's own version
 * fits the same rules. Parsing is tested first because the ordering tests build their operands
 * with parse_server_version. Failures are told apart by message: one for a bad format, another for
 * excess length.
 */
#include "common/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(Version, AcceptsStrictSemanticVersionsWithOneLeadingV) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    };
    // Pre-release and build come back without their - or +, and as empty texts when absent. The
    // last entry is the largest 64-bit number, which must still fit.
    const std::vector<Case> cases = {
        {"1.2.3", 1, 2, 3, "", ""},
        {"v1.2.3", 1, 2, 3, "", ""},
        {"0.0.0", 0, 0, 0, "", ""},
        {"10.20.30-rc.1+build.5", 10, 20, 30, "rc.1", "build.5"},
        {"1.0.0-alpha-1.x-y", 1, 0, 0, "alpha-1.x-y", ""},
        {"1.0.0+001.sha-5114f85", 1, 0, 0, "", "001.sha-5114f85"},  // leading zeros are fine in build
        {"1.0.0-0a.00a", 1, 0, 0, "0a.00a", ""},                      // alphanumeric, not numeric
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_server_version(c.text);
        ASSERT_TRUE(v.ok()) << v.error().message();
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre_release, c.pre);
        EXPECT_EQ(v->build, c.build);
    }
}

TEST(Version, RefusesAnythingElse) {
    // 18446744073709551616 is one above the 64-bit maximum and must be refused, not wrapped to 0.
    // One entry starts with a full-width digit, which does not count as a digit here.
    const std::vector<std::string> refused = {
        "", "v", "V1.2.3", "vv1.2.3", " 1.2.3", "1.2.3 ", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03",
        "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "1.2.3+b+c", "1..3",
        "-1.2.3", "1.2.-3", "18446744073709551616.0.0", "1.2.3\n", "１.2.3", "1.2.3-ä",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        auto v = parse_server_version(text);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().message(), "服务端版本格式无效");
    }
}

TEST(Version, LengthIsCheckedBeforeTheFormat) {
    // Six characters plus 122 make exactly 128, the longest text accepted.
    const std::string at_limit = "1.0.0+" + std::string(122, 'a');
    ASSERT_EQ(at_limit.size(), 128u);
    EXPECT_TRUE(parse_server_version(at_limit).ok());
    auto over = parse_server_version(at_limit + "a");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "服务端版本字段过长");
    // 129 spaces break both rules, so getting the length message proves which check runs first.
    EXPECT_EQ(parse_server_version(std::string(129, ' ')).error().message(), "服务端版本字段过长");
}

// Both texts must parse, since value() is taken without a check.
std::strong_ordering order(const char* a, const char* b) {
    return compare_versions(parse_server_version(a).value(), parse_server_version(b).value());
}

TEST(Version, OrdersByPrecedenceThenBuildMetadata) {
    // Each entry ranks strictly below the next one.
    const std::vector<const char*> ascending = {
        "0.9.0-alpha", "0.9.0-alpha.1", "0.9.0-alpha.beta", "0.9.0-beta", "0.9.0-beta.2", "0.9.0-beta.11",
        "0.9.0-rc.1", "0.9.0", "0.9.0+0", "0.9.0+00", "0.9.0+1", "0.9.0+2", "0.9.0+10", "0.9.0+10.a",
        "0.9.0+a", "0.9.0+b", "0.9.1", "0.10.0", "1.0.0-0", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0", "2.0.0",
        "2.1.1", "18446744073709551615.0.0",
    };
    // Writing i + 1 on the left avoids size() - 1, which would wrap on an empty list.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_EQ(order(ascending[i], ascending[i + 1]), std::strong_ordering::less);
        EXPECT_EQ(order(ascending[i + 1], ascending[i]), std::strong_ordering::greater);
    }
    EXPECT_EQ(order("v1.2.3-rc.1+b", "1.2.3-rc.1+b"), std::strong_ordering::equal);
    EXPECT_NE(parse_server_version("1.2.3+a").value(), parse_server_version("1.2.3+b").value());
    EXPECT_TRUE(parse_server_version("0.9.0-beta").value() < program_version());
}

TEST(Version, ProgramVersionIsTheProjectVersion) {
    // The literals here and below must change together with the project version.
    EXPECT_EQ(program_version_text(), "0.9.0");
    EXPECT_EQ(program_version(), parse_server_version("0.9.0").value());
}

}  // namespace
}  // namespace qm
