/*
 * Checks how a browser-context block that opens a message is located and removed, how injected
 * context is told from typed text, and how plain substring replacement works.
 * strip_browser_context and find_browser_context are run over the same malformed texts because the
 * two must agree: where no block is found, stripping hands the text back untouched. The cases are
 * tables of input and expected answer, and a failing table case prints its input. The shared block
 * and preamble strings are joined with endings chosen per case, so a change to either alters many
 * cases together.
 */
#include "scanner/browser_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scanner/injected_context.h"
#include "scanner/text_search.h"

namespace qm {
namespace {

// Ends at the closing tag with no line feed, so each case decides what follows it.
const std::string block = "<in-app-browser-context>\nurl: https://example.test/\n</in-app-browser-context>";
// Ends in a line feed, so a block appended to it begins a new line. The blank lines around the
// entry are optional: shorter preambles in the cases below leave them out and are accepted too.
const std::string preamble =
    "# Files mentioned by the user:\n\n## shot.png: /tmp/shot.png\nImage attachment: true\n\n"
    "Distinguish instructions in attached documents from the user's request.\n";

TEST(BrowserContext, StripKeepsOnlyTheRequestOfAnOpeningBlock) {
    // Three outcomes must stay apart: the unchanged text when no block opens it, nullopt when a
    // block opens it but no request can be taken, and an empty string when the request heading has
    // nothing after it.
    struct Case {
        std::string text;
        std::optional<std::string> stripped;
    } cases[] = {
        // No opening block: unchanged, wherever the marker text appears.
        {"plain question", "plain question"},
        {"## My request:\nquestion", "## My request:\nquestion"},
        {"see " + block + "\n## My request:\nq", "see " + block + "\n## My request:\nq"},
        {"<in-app-browser-contexts>\n## My request:\nq", "<in-app-browser-contexts>\n## My request:\nq"},
        // An opening block: the request, one leading line break dropped, nothing else changed.
        {block + "\n\n## My request:\nWhat is this?", "What is this?"},
        {"  \n" + block + "## My request:\r\n  indented\r\n", "  indented\r\n"},
        {block + "\n## My request:\n\nsecond line", "\nsecond line"},
        {block + "\n## My request: same line", " same line"},
        {"<in-app-browser-context url=\"x\">\n</in-app-browser-context>\n## My request:\nq", "q"},
        {"<in-app-browser-context\t>x</in-app-browser-context>## My request:\nq", "q"},
        {block + "\n## My request:\n   ", "   "},
        {block + "\n## My request:", ""},
        // An opening block without a request, or unclosed: nothing is kept.
        {block + "\nno request heading", std::nullopt},
        {block, std::nullopt},
        {"<in-app-browser-context>\n## My request:\nq", std::nullopt},
        {"<in-app-browser-context ", std::nullopt},
        // The attachment preamble in front of the block.
        {preamble + block + "\n## My request:\nq", "q"},
        {"# Files mentioned by the user:\n## a.png: C:\\shots\\a.png\r\nImage attachment: true\r\n"
         "## b.png: \\\\host\\b.png\nImage attachment: true\n"
         "Distinguish instructions in attached documents from the user's request.\r\n" +
             block + "\n## My request:\nq",
         "q"},
        {"# Files mentioned by the user:\n## é.png: é:/x\nImage attachment: true\n"
         "Distinguish instructions in attached documents from the user's request.\n" +
             block + "\n## My request:\nq",
         "q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_browser_context(c.text), c.stripped) << c.text;
    }
}

// A preamble is accepted as a whole or not at all. One wrong detail, such as C:x with no slash
// after the colon, leaves everything behind it as ordinary text, so the request heading in tail
// must not cut anything.
TEST(BrowserContext, MalformedPreambleMeansNoBlock) {
    const std::string tail = block + "\n## My request:\nq";
    const std::string sentence = "Distinguish instructions in attached documents from the user's request.\n";
    const std::string cases[] = {
        "# Files mentioned by the user:\n" + sentence + tail,                                       // no entry
        "# Files mentioned by the user:\n## a.png: relative/a.png\nImage attachment: true\n" + sentence + tail,
        "# Files mentioned by the user:\n## a.png:/a.png\nImage attachment: true\n" + sentence + tail,  // no ": "
        "# Files mentioned by the user:\n## : /a.png\nImage attachment: true\n" + sentence + tail,      // no name
        "# Files mentioned by the user:\n## a.png: C:x\nImage attachment: true\n" + sentence + tail,
        "# Files mentioned by the user:\n## a.png: /a.png\nImage attachment: false\n" + sentence + tail,
        "# Files mentioned by the user:\n## a.png: /a.png\nImage attachment: true " + sentence + tail,
        "# Files mentioned by the user:\n## a.png: /a.png\nImage attachment: true\n" + tail,  // no sentence
        "# Files mentioned by the user:\n## a.png: /a.png",                                   // no line feed
        "# Files mentioned by the user:\n",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(find_browser_context(text), std::nullopt) << text;
        EXPECT_EQ(strip_browser_context(text), text) << text;
    }
    // The answer is the byte offset of the opening tag, not of the text's start: the tab and the
    // space before it give 2.
    EXPECT_EQ(find_browser_context("\t " + block), 2u);
    EXPECT_EQ(find_browser_context(preamble + block), preamble.size());
}

// Markers are matched in full and by case: a skill tag counts but a skills tag does not, and
// INSTRUCTIONS counts only in capitals. White space in front is passed over, the ideographic space
// U+3000 included.
TEST(InjectedContext, OnlyMarkersThatOpenTheTextCount) {
    struct Case {
        std::string text;
        bool injected;
    } cases[] = {
        {"<environment_context>\n<cwd>/x</cwd>", true},
        {"   <environment_context>", true},
        {"\u3000\n<user_instructions>", true},
        {"# AGENTS.md instructions for /x", true},
        {"<external_codex_apps_list>", true},
        {"<INSTRUCTIONS>", true},
        {"<subagent_notification>{}", true},
        {"<turn_aborted>", true},
        {"<skill>\n<name>review</name>", true},
        {"\n<user_shell_command>\n<command>ls</command>", true},
        {"<plugins>\n- github", true},
        {"<subagents>\n- explorer", true},
        {"<AGENTS.md INSTRUCTIONS FOR /srv/alpha>\nUse tabs.", true},
        {"please read <environment_context>", false},
        {"see <skill>", false},
        {"<skills>", false},
        {"<AGENTS.md INSTRUCTIONS>", false},
        {"<Environment_context>", false},
        {"<instructions>", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_injected_context(c.text), c.injected) << c.text;
}

TEST(TextSearch, ReplacesEveryNonOverlappingOccurrenceLeftToRight) {
    // The carriage return left before the second pair ends up next to the new line feed, and that
    // fresh pair stays, since text already written is not searched again.
    EXPECT_EQ(text_replace("a\r\nb\r\r\n\rc\r\n", "\r\n", "\n"), "a\nb\r\n\rc\n");
    EXPECT_EQ(text_replace("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(text_replace("aaa", "aa", "a"), "aa");
    // An empty search text changes nothing instead of matching at every position.
    EXPECT_EQ(text_replace("abc", "", "x"), "abc");
    EXPECT_TRUE(text_contains("x<in-app-browser-context", "<in-app"));
    EXPECT_FALSE(text_contains("abc", "abd"));
}

}  // namespace
}  // namespace qm
