/*
 * Checks how prompts are excluded by hand and by keyword. Both ways store their decision on the
 * fingerprint, so it covers every prompt that shares the fingerprint, and excluding also lists the
 * sessions of those prompts. A decision made by hand wins over any later keyword pass, while a
 * keyword decision can still be reversed by hand. The tests compare the whole fingerprint table
 * and the whole session list, so an unwanted change to some other row shows up as well.
 */
#include "store/exclusion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixture.h"
#include "common/time_text.h"

namespace qm {
namespace {

using test::at_ms;
using test::kNowMs;

class Exclusion : public ::testing::Test {
protected:
    Exclusion() {
        // f1 is held by two prompts in two sessions; f2 and f3 by one each.
        a.add_prompt("p1", "f1", "/proj", "s1", 1, "Deploy the SECRET build");
        a.add_prompt("p1b", "f1", "/proj", "s2", 2, "Deploy the SECRET build");
        a.add_prompt("p2", "f2", "/proj", "s3", 3, "说明 Straße 的用法");
        a.add_prompt("p3", "f3", "/other", "s4", 4, "nothing to see");
        // Puts a keyword into a title and not into the text, so a pass that searched titles would
        // wrongly catch f3.
        a.exec("UPDATE prompts SET session_title='secret title' WHERE id='p3'");
    }
    void set(const std::vector<std::string>& ids, bool excluded) {
        Status s = set_prompts_excluded(a.store(), ids, excluded, now);
        ASSERT_TRUE(s.ok()) << s.error().message();
    }
    // Returns the number of newly excluded fingerprints, or -1 after a failure, which equals none
    // of the expected counts.
    std::int64_t keyword_pass(const std::vector<std::string>& keywords) {
        auto n = apply_keyword_exclusions(a.store(), keywords, now);
        EXPECT_TRUE(n.ok()) << n.error().message();
        return n.ok() ? *n : -1;
    }
    // "fingerprint=excluded/decision" of every fingerprint.
    std::string decisions() {
        // An undecided fingerprint reads like "f2=0/", with nothing after the slash. The inner
        // ORDER BY fixes the order of the joined text.
        return a.rows("SELECT group_concat(fingerprint||'='||excluded||'/'||decision, ' ') FROM "
                      "(SELECT * FROM fingerprints ORDER BY fingerprint)");
    }
    std::string sessions() {
        return a.rows("SELECT ifnull(group_concat(session_id), '') FROM (SELECT session_id FROM keyword_sessions ORDER BY 1)");
    }

    test::Archive a;
    const Instant now = at_ms(kNowMs);
};

TEST_F(Exclusion, ByHandGoesByFingerprintAndListsEverySession) {
    set({"p1", "unknown-id"}, true);
    // Only p1 was named, yet s2 is listed as well, because p1b in that session has the same
    // fingerprint. The unknown id is skipped without an error.
    EXPECT_EQ(decisions(), "f1=1/manual_excluded f2=0/ f3=0/");
    EXPECT_EQ(sessions(), "s1,s2");
    EXPECT_EQ(a.rows("SELECT updated_at FROM fingerprints WHERE fingerprint='f1'"), rfc3339_millis(now));

    // Restoring keeps the sessions listed.
    set({"p1b"}, false);
    EXPECT_EQ(decisions(), "f1=0/manual_allowed f2=0/ f3=0/");
    EXPECT_EQ(sessions(), "s1,s2");
}

TEST_F(Exclusion, KeywordNeverOverridesAHandDecision) {
    set({"p3"}, true);   // excluded by hand: not counted again by the pass
    set({"p2"}, false);  // restored by hand: final
    // "secret" newly excludes f1. "straße" matches f2, which was restored by hand, and "nothing"
    // matches f3, which is already excluded, so the count is 1.
    EXPECT_EQ(keyword_pass({"secret", "STRASSE", "straße", "nothing"}), 1);
    EXPECT_EQ(decisions(), "f1=1/keyword f2=0/manual_allowed f3=1/manual_excluded");
    // s4 comes from the exclusion by hand. s3 is missing because restoring p2 lists no session.
    EXPECT_EQ(sessions(), "s1,s2,s4");

    // Excluding a keyword exclusion by hand keeps 'keyword'; restoring it makes it final.
    set({"p1"}, true);
    EXPECT_EQ(decisions(), "f1=1/keyword f2=0/manual_allowed f3=1/manual_excluded");
    set({"p1"}, false);
    EXPECT_EQ(keyword_pass({"secret"}), 0);
    EXPECT_EQ(decisions(), "f1=0/manual_allowed f2=0/manual_allowed f3=1/manual_excluded");
}

TEST_F(Exclusion, KeywordPassMatching) {
    const struct {
        std::vector<std::string> keywords;
        const char* excluded;  // fingerprints excluded afterwards
        std::int64_t count;
    } cases[] = {
        {{"sEcReT"}, "f1", 1},               // ASCII case folded
        {{"  secret\t"}, "f1", 1},           // trimmed
        {{"STRAßE"}, "f2", 1},               // ASCII part folded, ß exact
        {{"STRASSE", "strasse"}, "", 0},     // no Unicode folding
        {{"   ", "", "\u3000"}, "", 0},      // white space only
        {{"title"}, "", 0},                  // session titles are not searched
        {{"see", "deploy", "see"}, "f1,f3", 2},  // repeats do not count twice; prompts in any window
    };
    for (const auto& c : cases) {
        // Each case needs undecided fingerprints: a decision left from the case before would lower
        // the count.
        a.exec("UPDATE fingerprints SET excluded=0, decision=''; DELETE FROM keyword_sessions;");
        EXPECT_EQ(keyword_pass(c.keywords), c.count) << c.keywords[0];
        EXPECT_EQ(a.rows("SELECT ifnull(group_concat(fingerprint), '') FROM "
                         "(SELECT fingerprint FROM fingerprints WHERE excluded=1 AND decision='keyword' ORDER BY 1)"),
                  c.excluded)
            << c.keywords[0];
        EXPECT_EQ(keyword_pass(c.keywords), 0) << "a second pass changes nothing";
    }
    // What the last case leaves: "deploy" found f1 in s1 and s2, "see" found f3 in s4.
    EXPECT_EQ(sessions(), "s1,s2,s4");
    EXPECT_EQ(a.rows("SELECT DISTINCT updated_at FROM fingerprints WHERE decision='keyword'"), rfc3339_millis(now));
}

TEST_F(Exclusion, BulkLimit) {
    // The limit counts the ids as given, repeated and unknown ones included: 1001 entries are
    // refused though just one names a prompt, and p1 stays untouched.
    std::vector<std::string> ids(1001, "unknown");
    ids[0] = "p1";
    const Status too_many = set_prompts_excluded(a.store(), ids, true, now);
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error().message(), "一次最多修改 1000 条记录");
    EXPECT_EQ(decisions(), "f1=0/ f2=0/ f3=0/");
    EXPECT_EQ(sessions(), "");

    // Leaves exactly 1000 ids with p2 in the last place, so the check shows that both the first
    // and the last entry took effect.
    ids.pop_back();
    ids.back() = "p2";
    set(ids, true);
    EXPECT_EQ(decisions(), "f1=1/manual_excluded f2=1/manual_excluded f3=0/");
}

TEST_F(Exclusion, ByHandIsAllOrNothing) {
    // Makes just the update of f2 fail, so the call has f1 to write as well and must not leave it
    // behind.
    a.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.fingerprints WHEN old.fingerprint='f2' "
           "BEGIN SELECT RAISE(ABORT,'no'); END");
    EXPECT_FALSE(set_prompts_excluded(a.store(), std::vector<std::string>{"p1", "p2"}, true, now).ok());
    EXPECT_EQ(decisions(), "f1=0/ f2=0/ f3=0/");
    EXPECT_EQ(sessions(), "");

    // The keyword pass keeps what it wrote before the failure.
    EXPECT_FALSE(apply_keyword_exclusions(a.store(), std::vector<std::string>{"deploy", "straße"}, now).ok());
    // Unlike the change by hand, the pass is not undone as a whole: f1 stays excluded although f2
    // failed.
    EXPECT_EQ(decisions(), "f1=1/keyword f2=0/ f3=0/");
}

}  // namespace
}  // namespace qm
