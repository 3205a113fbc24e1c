#include "store/keyword_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using Match = KeywordMatcher::Match;

KeywordMatcher build(const std::vector<std::string>& patterns) {
    auto m = KeywordMatcher::build(patterns);
    if (!m) throw std::runtime_error(m.error().message());
    return std::move(m).value();
}

TEST(KeywordMatcher, FindsOverlappingAndNestedPatterns) {
    const KeywordMatcher m = build({"he", "she", "his", "hers"});
    // u s h e r s: "she" and "he" end at 4, "hers" at 6.
    EXPECT_EQ(m.find_all("ushers"), (std::vector<Match>{{1, 4}, {0, 4}, {3, 6}}));
    // After "his", the fail link of its last "s" must lead on into "she".
    EXPECT_EQ(m.find_all("ahishers"), (std::vector<Match>{{2, 4}, {1, 6}, {0, 6}, {3, 8}}));
    const KeywordMatcher runs = build({"aa", "aaa"});
    EXPECT_EQ(runs.find_all("aaaa"), (std::vector<Match>{{0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}}));
    // A repeated pattern reports each copy.
    EXPECT_EQ(build({"ab", "ab"}).find_all("xab"), (std::vector<Match>{{0, 3}, {1, 3}}));
}

TEST(KeywordMatcher, CaseFoldsOnlyAsciiLetters) {
    const KeywordMatcher m = build({"SeCrEt", "Straße", "ÄRGER", "机密"});
    const struct {
        const char* text;
        bool hit;
    } cases[] = {
        {"a secret here", true},
        {"A SECRET", true},
        {"sEcReT", true},
        {"secre t", false},
        {"STRAßE", true},   // ASCII letters folded, ß exact
        {"STRASSE", false},
        {"ärger", false},   // non-ASCII letters keep their case
        {"ÄRGER", true},
        {"这是机密文件", true},
        {"机", false},
        {"", false},
        // The bytes of 机 (E6 9C BA) split by other text do not match.
        {"\xE6\x9C" "x" "\xBA\xE5\xAF\x86", false},
        {"@[`{", false},    // neighbours of the letter ranges are not folded onto letters
    };
    for (const auto& c : cases) EXPECT_EQ(m.contains_any(c.text), c.hit) << c.text;
    EXPECT_FALSE(build({"@"}).contains_any("`"));
    EXPECT_FALSE(build({"["}).contains_any("{"));
}

TEST(KeywordMatcher, MultibyteMatchesEndOnCharacterBoundaries) {
    const KeywordMatcher m = build({"密码", "码表", "a"});
    EXPECT_EQ(m.find_all("密码表a"), (std::vector<Match>{{0, 6}, {1, 9}, {2, 10}}));
}

TEST(KeywordMatcher, RefusesEmptyAndOversizedPatternSets) {
    EXPECT_FALSE(KeywordMatcher::build(std::vector<std::string>{"ok", ""}).ok());
    const std::string half(KeywordMatcher::kMaxPatternBytes / 2, 'x');
    EXPECT_TRUE(KeywordMatcher::build(std::vector<std::string>{half, half}).ok());
    EXPECT_FALSE(KeywordMatcher::build(std::vector<std::string>{half, half, "y"}).ok());
    EXPECT_FALSE(build(std::vector<std::string>{}).contains_any("anything"));
}

}  // namespace
}  // namespace qm
