#include "store/prune.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_fixture.h"
#include "store/collection_windows.h"
#include "store/normalize_path.h"
#include "store/target_binding.h"

namespace qm {
namespace {

using test::at_ms;
using test::kHourMs;
using test::kNowMs;

constexpr std::int64_t kDayMs = 24 * kHourMs;

class Prune : public ::testing::Test {
protected:
    Prune() {
        std::filesystem::create_directories(a.dir() / "proj");
        key = normalize_path((a.dir() / "proj").string());
        a.settings().projects = {{key, "Proj", true, 240}};  // ten days
        a.settings().conversations = {{"chat", "", true, 24}};
        EXPECT_TRUE(reconcile_windows(a.store(), a.settings(), now).ok());
        a.add_prompt("p8", "f8", key, "s", kNowMs - 8 * kDayMs);      // inside the project's window
        a.add_prompt("p11", "f11", key, "s", kNowMs - 11 * kDayMs);   // before it
        a.add_prompt("u8", "fu8", "/elsewhere", "s", kNowMs - 8 * kDayMs);
        a.add_prompt("u6", "fu6", "/elsewhere", "s", kNowMs - 6 * kDayMs);  // untracked but recent
        a.add_prompt("c", "fc", "/elsewhere", "chat", kNowMs - 12 * kHourMs);
        a.add_prompt("c9", "fc9", "/elsewhere", "chat", kNowMs - 9 * kDayMs);  // before the chat's window
    }
    void prune() {
        Status s = prune_archive(a.store(), a.settings(), now);
        ASSERT_TRUE(s.ok()) << s.error().message();
    }
    std::string prompt_ids() { return a.rows("SELECT group_concat(id) FROM (SELECT id FROM prompts ORDER BY id)"); }

    test::Archive a;
    std::string key;
    const Instant now = at_ms(kNowMs);
};

TEST_F(Prune, DeletesOldPromptsNoWindowCovers) {
    prune();
    EXPECT_EQ(prompt_ids(), "c,p8,u6");
    // Their fingerprints carried nothing else and went with them.
    EXPECT_EQ(a.rows("SELECT group_concat(fingerprint) FROM (SELECT fingerprint FROM fingerprints ORDER BY 1)"),
              "f8,fc,fu6");

    a.settings().projects.clear();
    prune();
    EXPECT_EQ(prompt_ids(), "c,u6");
}

// A window covers a prompt from its very first millisecond on, in the full pass and in the bounded
// one; seven days old is not yet older than seven days.
TEST_F(Prune, AWindowCoversThePromptAtItsVeryStart) {
    const std::int64_t project_cutoff = kNowMs - 240 * kHourMs;
    a.settings().conversations.push_back({"long-chat", "", true, 240});
    ASSERT_TRUE(reconcile_windows(a.store(), a.settings(), now).ok());
    prune();
    ASSERT_EQ(a.rows("SELECT group_concat(cutoff_ms) FROM (SELECT cutoff_ms FROM allowed_projects UNION ALL "
                     "SELECT cutoff_ms FROM allowed_conversations WHERE session_id='long-chat')"),
              std::to_string(project_cutoff) + "," + std::to_string(project_cutoff));
    a.add_prompt("at-project-start", "fps", key, "s", project_cutoff);
    a.add_prompt("before-project-start", "fpb", key, "s", project_cutoff - 1);
    a.add_prompt("at-chat-start", "fcs", "/elsewhere", "long-chat", project_cutoff);
    a.add_prompt("before-chat-start", "fcb", "/elsewhere", "long-chat", project_cutoff - 1);
    a.add_prompt("seven-days-old", "fsd", "/elsewhere", "s", kNowMs - 7 * kDayMs);
    a.exec("DELETE FROM pass_states");
    prune();
    EXPECT_EQ(prompt_ids(), "at-chat-start,at-project-start,c,p8,seven-days-old,u6");

    // Added after a pass that deleted nothing: judged by the bounded pass.
    prune();
    a.add_prompt("added-at-project-start", "fas", key, "s2", project_cutoff);
    a.add_prompt("added-before-project-start", "fab", key, "s2", project_cutoff - 1);
    a.add_prompt("added-at-chat-start", "fac", "/elsewhere", "long-chat", project_cutoff);
    prune();
    EXPECT_EQ(prompt_ids(), "added-at-chat-start,added-at-project-start,at-chat-start,at-project-start,c,p8,seven-days-old,u6");
}

// After a pass that deleted nothing, only prompts that have grown old since, or were added since,
// are looked at; a change of scope or a change to stored prompts makes every prompt count again.
TEST_F(Prune, LaterPassesLookOnlyAtWhatCanHaveBecomeDue) {
    // p8 is moved out of its project without the change being counted: a bounded pass does not
    // look at it, a full one deletes it.
    prune();
    prune();  // deletes nothing: marked
    EXPECT_EQ(prompt_ids(), "c,p8,u6");
    a.exec("DROP TRIGGER count_prompt_updates");
    a.exec("UPDATE prompts SET project='/elsewhere' WHERE id='p8'");
    a.add_prompt("u20", "fu20", "/elsewhere", "s", kNowMs - 20 * kDayMs);  // added, and old
    prune();
    EXPECT_EQ(prompt_ids(), "c,p8,u6") << "the added prompt went, the others were not looked at";
    prune();  // the deletion was counted: every prompt is looked at again
    EXPECT_EQ(prompt_ids(), "c,u6");
}

// Two days on, the untracked prompt of six days ago has grown old: only such prompts are added to
// what a pass looks at.
TEST_F(Prune, PromptsThatGrewOldSinceAreLookedAt) {
    prune();
    prune();
    a.exec("DROP TRIGGER count_prompt_updates");
    a.exec("UPDATE prompts SET project='/elsewhere' WHERE id='p8'");
    const Instant later = at_ms(kNowMs + 2 * kDayMs);
    ASSERT_TRUE(prune_archive(a.store(), a.settings(), later).ok());
    EXPECT_EQ(prompt_ids(), "c,p8");
    ASSERT_TRUE(prune_archive(a.store(), a.settings(), later).ok());
    EXPECT_EQ(prompt_ids(), "c");
}

// Another scope judges every prompt again.
TEST_F(Prune, AnotherScopeLooksAtEveryPrompt) {
    prune();
    prune();
    a.exec("DROP TRIGGER count_prompt_updates");
    a.exec("UPDATE prompts SET project='/elsewhere' WHERE id='p8'");
    a.settings().conversations.clear();
    prune();
    EXPECT_EQ(prompt_ids(), "c,u6");
}

TEST_F(Prune, KeepsPromptsWhileBoundElsewhere) {
    a.settings().collector_token = "key";
    ASSERT_TRUE(meta_set(a.store(), "server_binding", std::string(64, '0')).ok());
    a.exec("INSERT INTO fingerprints(fingerprint,updated_at) VALUES('empty','t')");
    prune();
    EXPECT_EQ(prompt_ids(), "c,c9,p11,p8,u6,u8");
    EXPECT_EQ(a.rows("SELECT count(*) FROM fingerprints WHERE fingerprint='empty'"), "0");

    // Bound to this very target: pruning goes ahead.
    ASSERT_TRUE(meta_set(a.store(), "server_binding", *target_binding(a.settings())).ok());
    prune();
    EXPECT_EQ(prompt_ids(), "c,p8,u6");
}

// Whether the sweep goes through the fingerprints stored since its last pass one by one or, when
// they may be most of them, all in fingerprint order, the same ones go.
TEST_F(Prune, KeepsFingerprintsThatCarrySomething) {
    for (const bool few_new : {false, true}) {
        SCOPED_TRACE(few_new ? "a few new among many" : "every fingerprint new");
        test::Archive b;
        if (few_new) {
            for (int i = 0; i < 100; ++i) {
                b.add_prompt("k" + std::to_string(i), "fk" + std::to_string(i), "/elsewhere", "s", kNowMs - kHourMs);
            }
            ASSERT_TRUE(prune_archive(b.store(), b.settings(), now).ok());
            ASSERT_EQ(b.rows("SELECT count(*) FROM pass_states"), "2") << "both passes marked";
        }
        b.exec("INSERT INTO fingerprints VALUES('plain',0,'pending','t',''),('excluded',1,'pending','t',''),"
               "('allowed',0,'pending','t','manual_allowed'),('sent',0,'uploaded','t',''),('receipt',0,'pending','t',''),"
               "(NULL,0,'pending','t','');"
               "INSERT INTO server_receipts VALUES('someone','receipt','r1','t')");
        b.add_prompt("kept", "with-prompt", "/elsewhere", "s", kNowMs - kHourMs);
        ASSERT_TRUE(prune_archive(b.store(), b.settings(), now).ok());
        EXPECT_EQ(b.rows("SELECT group_concat(fingerprint) FROM (SELECT fingerprint FROM fingerprints "
                         "WHERE fingerprint NOT LIKE 'fk%' ORDER BY 1)"),
                  "allowed,excluded,receipt,sent,with-prompt");
        EXPECT_EQ(b.rows("SELECT count(*) FROM fingerprints WHERE fingerprint IS NULL"), "0");
    }
}

TEST_F(Prune, KeepsTheNewest100Runs) {
    a.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<101) "
           "INSERT INTO runs SELECT 'r'||i, printf('2026-01-01T00:%02d:%02d.000Z', i/60, i%60), 'uploaded', 1, '', '' FROM n;"
           "INSERT INTO run_items VALUES('r1','f'),('r2','f')");
    prune();
    EXPECT_EQ(a.rows("SELECT count(*), min(started_at) FROM runs"), "100|2026-01-01T00:00:02.000Z");
    EXPECT_EQ(a.rows("SELECT run_id FROM run_items"), "r2");
}

}  // namespace
}  // namespace qm
