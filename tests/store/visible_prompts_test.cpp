/*
 * Runs the visible-prompts SQL against a real store and checks which prompts appear, under which
 * status and name, and in what order. Tests first set an identity and the allowed scopes, then add
 * prompts, and then read through one of the final selects wrapped by visible_prompts_statement.
 * The current time is bound as the first parameter, so results do not depend on the clock.
 * Statuses come from comparing fingerprints with withdrawals, origins and receipts under the
 * active identity, which is why the tests switch identity over the same rows.
 */
#include "store/visible_prompts.h"

#include <gtest/gtest.h>

#include <map>

#include "store/store.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// Prompt times and cutoffs below are small numbers on the same scale, so a cutoff of 500 simply
// hides a prompt at 400.
constexpr std::int64_t kNow = 1'000'000;

// An archive with hand-filled scope tables, so the query is tested on its own.
class VisiblePromptsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after dir, so the folder exists before the database is opened and the store is
    // destroyed before the folder object.
    Store store = std::move(open_store(dir / "a.sqlite").value());

    // A failed ASSERT leaves only this helper. The calling test goes on, with the failure
    // recorded.
    void sql(const std::string& text) { ASSERT_TRUE(store.db().exec(text).ok()) << text; }
    // Prompts given the same fingerprint share one fingerprint row, because the second insert is
    // ignored; that is how the tests make duplicates. Values are pasted into the SQL text, so they
    // must not contain a single quote.
    void prompt(const std::string& id, const std::string& fp, const std::string& project, const std::string& session,
                std::int64_t ts, const std::string& title = "", const std::string& content = "c") {
        sql("INSERT OR IGNORE INTO fingerprints VALUES('" + fp + "',0,'pending','t','')");
        sql("INSERT INTO prompts VALUES('" + id + "','" + fp + "','" + project + "','" + session + "','" + title +
            "','t'," + std::to_string(ts) + ",'" + content + "','" + content + "',1,'x')");
    }
    // Clears the table first, so exactly one identity is active however often a test switches.
    void identity(const std::string& id) {
        sql("DELETE FROM active_target; INSERT INTO active_target VALUES('" + id + "')");
    }

    std::vector<PromptItem> rows(const std::string& final_select, std::vector<std::string> params = {}) {
        auto stmt = store.db().prepare(visible_prompts_statement(final_select));
        EXPECT_TRUE(stmt.ok()) << stmt.error().message();
        EXPECT_TRUE(stmt->bind(1, kNow).ok());
        // Parameter 1 is the time, so params[0] goes to ?2, params[1] to ?3 and so on.
        for (size_t i = 0; i < params.size(); ++i) EXPECT_TRUE(stmt->bind(int(i) + 2, std::string_view(params[i])).ok());
        std::vector<PromptItem> out;
        for (;;) {
            auto next = next_prompt_item(*stmt);
            EXPECT_TRUE(next.ok());
            // Ends both on the last row and on an error. After an error the rows read so far are
            // returned and the EXPECT above has marked the test as failed.
            if (!next.ok() || !*next) return out;
            out.push_back(**next);
        }
    }
    // Maps each visible prompt's id to its status. Hidden prompts are absent from the map, so
    // comparing the whole map also checks visibility.
    std::map<std::string, std::string> statuses() {
        std::map<std::string, std::string> out;
        // Cuts the 12 characters of " WHERE id=?2" out of the detail query so that it returns all
        // visible rows and needs only the time bound. If that query's wording changes, find
        // returns npos and replace throws std::out_of_range.
        for (const auto& item : rows(detail_page_select().replace(detail_page_select().find(" WHERE id=?2"), 12, "")))
            out[item.id] = item.status;
        return out;
    }
    // Runs the list query with optional filters. An empty string leaves its filter off, so page()
    // lists all visible prompts.
    std::vector<PromptItem> page(const std::string& project = "", const std::string& status = "",
                                 const std::string& search = "") {
        auto stmt = store.db().prepare(visible_prompts_statement(list_page_select())).value();
        EXPECT_TRUE(stmt.bind(1, kNow).ok());
        EXPECT_TRUE(stmt.bind(2, std::string_view(project)).ok());
        EXPECT_TRUE(stmt.bind(3, std::string_view("")).ok());
        EXPECT_TRUE(stmt.bind(4, std::string_view(status)).ok());
        EXPECT_TRUE(stmt.bind(5, std::string_view(search)).ok());
        EXPECT_TRUE(stmt.bind(6, std::int64_t{0}).ok());
        std::vector<PromptItem> out;
        while (auto next = next_prompt_item(stmt).value()) out.push_back(*next);
        return out;
    }
};

// A prompt shows when its time is not past now and its project's or its conversation's cutoff
// admits it. Here "conv" at 200 misses the project cutoff of 900 but passes its conversation's
// 100, while "untracked" matches neither table.
TEST_F(VisiblePromptsTest, WindowsDecideVisibilityKindAndName) {
    identity("");
    sql("INSERT INTO allowed_projects VALUES('/p','Proj',500),('/late','Late',900)");
    sql("INSERT INTO allowed_conversations VALUES('s-conv','会话',100),('s-empty','',0)");
    prompt("before", "f1", "/p", "s-x", 400);        // before the project's window, conversation untracked
    prompt("inside", "f2", "/p", "s-x", 600);
    prompt("future", "f3", "/p", "s-x", kNow + 1);  // later than now
    prompt("conv", "f4", "/late", "s-conv", 200);   // only through its conversation
    prompt("lonely", "f5", "", "s-empty", 50);
    prompt("untracked", "f6", "/other", "s-y", 600);

    auto all = page();
    // Newest first: the times are 600, 200 and 50.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "inside");
    EXPECT_EQ(all[0].tracking_kind, "project");
    EXPECT_EQ(all[0].project_name, "Proj");
    EXPECT_EQ(all[1].id, "conv");
    EXPECT_EQ(all[1].tracking_kind, "conversation");
    EXPECT_EQ(all[1].project_name, "Late");  // the project's configured name, though out of its window
    EXPECT_EQ(all[2].id, "lonely");
    // This prompt has no project and its conversation has an empty title, so a fixed label stands
    // in for the name.
    EXPECT_EQ(all[2].project_name, "单独对话");
    EXPECT_EQ(all[2].status, "pending");
}

// Covers the precedence of statuses and the ways a withdrawal can match a prompt, then repeats the
// query with an unverified and with an empty identity.
TEST_F(VisiblePromptsTest, StatusOrderAndDuplicates) {
    identity("idA");
    sql("INSERT INTO allowed_projects VALUES('/p','P',0)");
    prompt("a1", "dup", "/p", "s", 100);
    prompt("a0", "dup", "/p", "s", 100);  // same time: the smaller id is the first
    prompt("w", "wfp", "/p", "s", 200);
    prompt("ex", "exfp", "/p", "s", 300);
    prompt("up", "upfp", "/p", "s", 400);
    prompt("orig", "ofp", "/p", "s", 500);
    prompt("other", "otfp", "/p", "s", 600);
    // Rewritten locally after the upload: the server knows the record only by its old fingerprint.
    prompt("rewritten", "newfp", "/p", "s", 700);
    // The same, but withdrawn on another identity's server.
    prompt("elsewhere", "elsefp", "/p", "s", 800);
    // "w" is excluded here and withdrawn below; it must come out as withdrawn, so withdrawal
    // outranks exclusion.
    sql("UPDATE fingerprints SET excluded=1 WHERE fingerprint IN ('wfp','exfp')");
    // For idA, "w" matches by its own id although the fingerprint differs. The rows for "rid" and
    // "oldfp" match only by way of server_origins. The idB rows would match "other" and
    // "elsewhere", but belong to an identity that is not active.
    sql("INSERT INTO server_withdrawals VALUES('idA','w','zzz',1),('idA','rid','nomatch',2),"
        "('idB','other','otfp',3),('idA','not-a-local-id','oldfp',4),('idB','not-local-either','elseold',5)");
    // Links a local fingerprint to the server's record id and fingerprint. So "orig" is withdrawn
    // through ofp to rid, and "rewritten" through newfp to oldfp.
    sql("INSERT INTO server_origins VALUES('idA','ofp','rid','remote-fp'),('idA','newfp','rid-2','oldfp'),"
        "('idA','elsefp','rid-3','elseold')");
    // Only the idA receipt counts, so "up" is uploaded while "other" stays pending.
    sql("INSERT INTO server_receipts VALUES('idA','upfp','r1','t'),('idB','otfp','r2','t')");
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a0", "pending"},
                                                             {"a1", "duplicate"},
                                                             {"w", "withdrawn"},
                                                             {"ex", "excluded"},
                                                             {"up", "uploaded"},
                                                             {"orig", "withdrawn"},
                                                             {"other", "pending"},
                                                             {"rewritten", "withdrawn"},
                                                             {"elsewhere", "pending"}}));

    // An unverified identity matches no receipt, withdrawal or origin.
    identity("unverified:abc");
    auto unverified = statuses();
    EXPECT_EQ(unverified["up"], "pending");
    EXPECT_EQ(unverified["orig"], "pending");
    // Exclusion is kept on the local fingerprint row, so it holds whatever the identity is.
    EXPECT_EQ(unverified["ex"], "excluded");

    // Without a key the fingerprint's own upload state decides.
    identity("");
    sql("UPDATE fingerprints SET upload_state='uncertain' WHERE fingerprint='upfp'");
    sql("UPDATE fingerprints SET upload_state='failed' WHERE fingerprint='otfp'");
    sql("UPDATE fingerprints SET upload_state='uploaded' WHERE fingerprint='dup'");
    auto keyless = statuses();
    EXPECT_EQ(keyless["up"], "uncertain");
    // A failed upload is shown as pending, unlike an uncertain one, which keeps its own status.
    EXPECT_EQ(keyless["other"], "pending");
    EXPECT_EQ(keyless["a0"], "uploaded");
    // The shared fingerprint is marked uploaded, but only its first prompt takes that status; the
    // later one remains a duplicate.
    EXPECT_EQ(keyless["a1"], "duplicate");
}

// The earlier prompt at 100 lies before the cutoff of 500, so the one at 600 counts as the first
// of its fingerprint.
TEST_F(VisiblePromptsTest, DuplicateOutsideTheWindowDoesNotCount) {
    identity("");
    sql("INSERT INTO allowed_projects VALUES('/p','P',500)");
    prompt("old", "same", "/p", "s", 100);
    prompt("new", "same", "/p", "s", 600);
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"new", "pending"}}));
}

// Three prompts over two projects, where p3 repeats the fingerprint of p1, go through each of the
// remaining selects.
TEST_F(VisiblePromptsTest, FiltersSummaryAndUploadBatch) {
    identity("");
    sql("INSERT INTO allowed_projects VALUES('/p','P',0),('/q','Q',0)");
    prompt("p1", "f1", "/p", "s1", 100, "Title ABC", "hello World");
    prompt("p2", "f2", "/q", "s2", 200, "", "Grüße");
    prompt("p3", "f1", "/q", "s2", 300, "", "hello World");
    EXPECT_EQ(page("/q").size(), 2u);
    EXPECT_EQ(page("", "duplicate").size(), 1u);
    EXPECT_EQ(page("", "", "WORLD").size(), 2u);   // ASCII letters fold
    EXPECT_EQ(page("", "", "abc").size(), 1u);     // found in the title
    EXPECT_EQ(page("", "", "GRÜSSE").size(), 0u);  // other letters must match case
    EXPECT_EQ(page("", "", "Grüße").size(), 1u);

    auto summary = store.db().prepare(visible_prompts_statement(status_summary_select())).value();
    ASSERT_TRUE(summary.bind(1, kNow).ok());
    std::map<std::string, std::int64_t> counts;
    while (summary.step().value()) counts[summary.column_text(0)] = summary.column_int64(1);
    // p1 and p2 are pending and p3 is the duplicate, so the counts add up to the three visible
    // prompts.
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"pending", 2}, {"duplicate", 1}}));

    auto batch = store.db().prepare(visible_prompts_statement(upload_batch_select())).value();
    ASSERT_TRUE(batch.bind(1, kNow).ok());
    ASSERT_TRUE(batch.bind(2, std::int64_t{10}).ok());
    std::vector<std::pair<std::string, std::int64_t>> got;
    while (batch.step().value()) got.emplace_back(batch.column_text(0), batch.column_int64(11));
    // The duplicate p3 is left out of the batch. Column 11 is the content length in bytes, not
    // characters: "Grüße" has five letters, but ü and ß take two bytes each in UTF-8, giving 7.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"p1", 11}, {"p2", 7}}));

    auto check = store.db().prepare(visible_prompts_statement(exclusion_check_select())).value();
    ASSERT_TRUE(check.bind(1, kNow).ok());
    ASSERT_TRUE(check.bind(2, std::string_view("p2")).ok());
    // A visible prompt must yield a row, and its first column is 0 because p2 is not excluded.
    ASSERT_TRUE(check.step().value());
    EXPECT_EQ(check.column_int64(0), 0);

    auto detail = rows(detail_select(), {"p2"});
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].project_name, "Q");
}

}  // namespace
}  // namespace qm
