#include "store/pass_marks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_fixture.h"

namespace qm {
namespace {

// Whether the pass is current, as both questions answer it: the work a pass is handed is none
// exactly when it is current.
bool current(test::Archive& archive, std::string_view inputs = "in") {
    auto r = pass_is_current(archive.store(), "pass", inputs);
    auto work = pass_work(archive.store(), "pass", inputs);
    EXPECT_TRUE(r.ok() && work.ok());
    if (!r.ok() || !work.ok()) return false;
    EXPECT_EQ(*r, !work->has_value()) << "pass_work disagrees with pass_is_current";
    return *r;
}

// Takes the state at the moment of the call, so it must run after the writes the mark is meant to
// cover. The ASSERTs leave only this helper, not the calling test.
void mark(test::Archive& archive) {
    auto state = archive_state(archive.store());
    ASSERT_TRUE(state.ok() && state->has_value());
    PassMarks marks;
    marks.add("pass", "in", *state);
    ASSERT_TRUE(marks.write(archive.store()).ok());
}

// Any write to the tables the passes read, by anyone, makes a marked pass run again; writes
// elsewhere do not, and neither do other inputs.
TEST(PassMarks, EveryWriteToWhatThePassesReadMakesThemRunAgain) {
    test::Archive archive;
    EXPECT_FALSE(current(archive));
    mark(archive);
    EXPECT_TRUE(current(archive)) << "an empty archive";
    archive.add_prompt("p1", "f1", "/srv/alpha", "s1", 1000);
    EXPECT_FALSE(current(archive));
    mark(archive);
    EXPECT_TRUE(current(archive));
    EXPECT_FALSE(current(archive, "other inputs"));

    archive.exec("INSERT INTO cursors VALUES('/x',1,'h','{}','v'); UPDATE meta SET value=value; "
                 "INSERT INTO runs VALUES('r','t','uploaded',0,'','');");
    EXPECT_TRUE(current(archive)) << "writes the passes do not read";
    // Only the insertion of a receipt is ignored; the list below shows that updating or deleting
    // one makes the pass run again.
    archive.exec("INSERT INTO server_receipts VALUES('i','f1','r1','t')");
    EXPECT_TRUE(current(archive)) << "a new receipt gives no pass anything to do";

    // The entries run in order and build on each other: f2 is added before p2 refers to it, and p2
    // is deleted before it is put back.
    const char* writes[] = {
        "INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f2','t')",
        "INSERT INTO prompts VALUES('p2','f2','/srv/alpha','s1','t','t',2000,'c','c',1,'event')",
        "UPDATE prompts SET content='changed' WHERE id='p1'",
        "UPDATE fingerprints SET decision='manual_allowed' WHERE fingerprint='f1'",
        "UPDATE server_receipts SET ack_at='u'",
        "DELETE FROM server_receipts",
        // The last rows go and come back as they were: the count tells.
        "DELETE FROM prompts WHERE id='p2'",
        "INSERT INTO prompts VALUES('p2','f2','/srv/alpha','s1','t','t',2000,'c','c',1,'event')",
        "DELETE FROM prompts WHERE id='p2'; DELETE FROM fingerprints WHERE fingerprint='f2'",
        "INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f2','t')",
    };
    for (const char* write : writes) {
        archive.exec(write);
        EXPECT_FALSE(current(archive)) << write;
        // Without a new mark, the next write would find the pass already out of date and its check
        // would prove nothing.
        mark(archive);
        EXPECT_TRUE(current(archive)) << write;
    }

    // An archive that keeps no count never skips a pass.
    archive.exec("DELETE FROM archive_changes");
    EXPECT_FALSE(current(archive));
    PassMarks none;
    // Adding a mark without a state is accepted and writes without error, but it must not make the
    // pass current.
    none.add("pass", "in", std::nullopt);
    ASSERT_TRUE(none.write(archive.store()).ok());
    EXPECT_FALSE(current(archive));
}

// Gives the two bounds as "prompts fingerprints". A pass reads rows with a rowid above them, so "0
// 0" means every row.
std::string rows_after(test::Archive& archive) {
    auto r = rows_to_pass(archive.store(), "pass", "in");
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::to_string(r->prompts_after) + " " + std::to_string(r->fingerprints_after) : "error";
}

// After mere additions a pass looks only at the rows added since its mark; after anything else,
// at every row.
TEST(PassMarks, OnlyRowsAddedSinceTheMarkAreLeftAfterMereAdditions) {
    test::Archive archive;
    EXPECT_EQ(rows_after(archive), "0 0") << "never marked";
    mark(archive);
    archive.add_prompt("p1", "f1", "/srv/alpha", "s1", 1000);
    EXPECT_EQ(rows_after(archive), "0 0") << "marked while empty: every row is added since";
    mark(archive);
    archive.add_prompt("p2", "f2", "/srv/alpha", "s1", 2000);
    archive.exec("INSERT INTO server_receipts VALUES('i','f1','r1','t')");
    // The mark was set with one prompt and one fingerprint present, so both bounds are 1 and only
    // p2 and f2 remain. The new receipt does not reset them.
    EXPECT_EQ(rows_after(archive), "1 1");
    EXPECT_EQ(test::table_rows(archive.store().db(), "SELECT id FROM prompts WHERE rowid>1"), "p2");
    mark(archive);
    EXPECT_EQ(rows_after(archive), "2 2");

    const char* changes[] = {
        "UPDATE prompts SET content='changed' WHERE id='p1'",
        "UPDATE fingerprints SET excluded=1 WHERE fingerprint='f1'",
        "DELETE FROM server_receipts",
        // The last rows go and others take their rowids: the count tells.
        "DELETE FROM prompts WHERE id='p2'; DELETE FROM fingerprints WHERE fingerprint='f2'; "
        "INSERT INTO fingerprints(fingerprint,updated_at) VALUES('f3','t'); "
        "INSERT INTO prompts VALUES('p3','f3','/srv/alpha','s1','t','t',3000,'c','c',1,'event')",
    };
    int added = 0;
    for (const char* change : changes) {
        mark(archive);
        const std::string n = std::to_string(++added);
        archive.add_prompt("p-added-" + n, "f-added-" + n, "/srv/alpha", "s1", 4000);
        // Shows that the addition alone keeps the bounds, so the "0 0" after the change is caused
        // by the change itself.
        EXPECT_NE(rows_after(archive), "0 0") << change;
        archive.exec(change);
        EXPECT_EQ(rows_after(archive), "0 0") << change;
    }
    mark(archive);
    // The row counts still fit here; the differing inputs alone must send the pass back to the
    // first row.
    archive.exec("UPDATE pass_states SET inputs='other'");
    EXPECT_EQ(rows_after(archive), "0 0") << "marked with other inputs";
}

// An archive made with the first form (every insert counted too) takes the present one at its
// next opening, its marks dropped with it.
TEST(PassMarks, TheFirstFormIsReplacedOnOpening) {
    test::Archive archive;
    // Both the old counter and the old mark are 0 with inputs "in", so a mark carried over would
    // look current. The last check can only pass if it was dropped.
    archive.exec(R"sql(
DROP TABLE archive_changes; DROP TABLE pass_states;
DROP TRIGGER count_prompt_updates; DROP TRIGGER count_prompt_deletes; DROP TRIGGER count_fingerprint_updates;
DROP TRIGGER count_fingerprint_deletes; DROP TRIGGER count_receipt_updates; DROP TRIGGER count_receipt_deletes;
CREATE TABLE archive_writes(id INTEGER PRIMARY KEY CHECK(id=1), count INTEGER NOT NULL);
INSERT INTO archive_writes VALUES(1,0);
CREATE TABLE pass_marks(pass TEXT PRIMARY KEY, writes INTEGER NOT NULL, inputs TEXT NOT NULL);
INSERT INTO pass_marks VALUES('pass',0,'in');
CREATE TRIGGER prompts_inserted AFTER INSERT ON prompts BEGIN UPDATE archive_writes SET count=count+1; END;
CREATE TRIGGER fingerprints_inserted AFTER INSERT ON fingerprints BEGIN UPDATE archive_writes SET count=count+1; END;
)sql");
    auto reopened = open_store(archive.dir() / "quillmarsh.sqlite");
    ASSERT_TRUE(reopened.ok()) << reopened.error().chain();
    EXPECT_EQ(test::table_rows(reopened->db(), "SELECT name FROM sqlite_master WHERE name IN('archive_writes',"
                                               "'pass_marks','prompts_inserted','fingerprints_inserted')"),
              "");
    // The six counting triggers dropped above, an update and a delete trigger for each of prompts,
    // fingerprints and receipts, are back.
    EXPECT_EQ(test::table_rows(reopened->db(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'count_%'"), "6");
    auto still = pass_is_current(*reopened, "pass", "in");
    ASSERT_TRUE(still.ok());
    EXPECT_FALSE(*still);
}

}  // namespace
}  // namespace qm
