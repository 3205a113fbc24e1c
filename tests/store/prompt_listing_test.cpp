#include "store/prompt_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/exclusion.h"
#include "store/prompt_search.h"
#include "store/store.h"
#include "store/tracking_scope.h"
#include "store/visible_status.h"
#include "support/archive_fixture.h"
#include "support/older_archive.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using Summary = std::vector<std::pair<std::string, std::int64_t>>;

// What the visible-prompts statements themselves answer: the contract the kept state must meet.
struct Oracle {
    // Held by reference, so the Store must outlive the Oracle.
    Store& store;

    // Parameter 1 is the clock in every one of these statements. The list statements take the four
    // filter fields as 2 to 5, and the page statement its offset as 6.
    sql::Statement statement(const std::string& final_select, std::int64_t now_ms) {
        auto s = store.db().prepare(visible_prompts_statement(final_select));
        EXPECT_TRUE(s.ok()) << s.error().chain();
        EXPECT_TRUE(s->bind(1, now_ms).ok());
        return std::move(s).value();
    }
    // The filter's strings are bound as views, so the filter has to stay alive while the statement
    // is stepped; the callers hold it by reference for that long.
    void bind_filter(sql::Statement& s, const PromptFilter& f) {
        EXPECT_TRUE(s.bind(2, std::string_view(f.project)).ok());
        EXPECT_TRUE(s.bind(3, std::string_view(f.session_id)).ok());
        EXPECT_TRUE(s.bind(4, std::string_view(f.status)).ok());
        EXPECT_TRUE(s.bind(5, std::string_view(f.search)).ok());
    }
    Summary summary(std::int64_t now_ms) {
        auto s = statement(status_summary_select(), now_ms);
        Summary out;
        while (s.step().value()) out.emplace_back(s.column_text(0), s.column_int64(1));
        return out;
    }
    std::int64_t count(const PromptFilter& f, std::int64_t now_ms) {
        auto s = statement(list_count_select(), now_ms);
        bind_filter(s, f);
        EXPECT_TRUE(s.step().value());
        return s.column_int64(0);
    }
    std::vector<PromptItem> page(const PromptFilter& f, std::int64_t offset, std::int64_t now_ms) {
        auto s = statement(list_page_select(), now_ms);
        bind_filter(s, f);
        EXPECT_TRUE(s.bind(6, offset).ok());
        std::vector<PromptItem> out;
        while (auto item = next_prompt_item(s).value()) out.push_back(*item);
        return out;
    }
};

// Only names the filter in failure messages.
std::string describe(const PromptFilter& f) {
    return "project=" + f.project + " session=" + f.session_id + " status=" + f.status + " search=" + f.search;
}

// Compares every answer of the three list queries with the statements' own, for many filters.
void expect_same_answers(Store& store, const std::vector<PromptFilter>& filters, std::int64_t now_ms,
                         const std::string& when) {
    Oracle oracle{store};
    // The kept answer is fetched before the oracle's, so the list code is the first to meet
    // whatever was written since the last comparison.
    auto summary = visible_status_summary(store, now_ms);
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(*summary, oracle.summary(now_ms)) << when;
    for (const PromptFilter& f : filters) {
        auto count = count_visible_prompts(store, f, now_ms);
        ASSERT_TRUE(count.ok()) << count.error().chain();
        // Serves twice: as the count to match and as the basis for the offset of the last page
        // below.
        const std::int64_t expected = oracle.count(f, now_ms);
        ASSERT_EQ(*count, expected) << when << ": " << describe(f);
        // Compares the first page and the last three rows. With 10 matches the offsets are 0 and
        // 7; with fewer than three the second would be negative and is skipped.
        for (std::int64_t offset : {std::int64_t{0}, expected - 3}) {
            if (offset < 0) continue;
            auto page = visible_prompts_page(store, f, offset, now_ms);
            ASSERT_TRUE(page.ok()) << page.error().chain();
            ASSERT_EQ(*page, oracle.page(f, offset, now_ms)) << when << ": " << describe(f) << " offset " << offset;
        }
    }
}

// Every status the tests filter by. filters() adds a name outside this list to check that an
// unknown status gives the same answer on both sides.
const std::vector<std::string> kStatuses = {"pending", "excluded", "uploaded", "withdrawn", "duplicate", "uncertain"};

// Texts that try the search's rules: ASCII case folds and nothing else does, % and _ are plain
// characters, a NUL or a broken byte may sit inside a stored text.
const std::vector<std::string> kWords = {
    "alpha", "Beta", "GAMMA", "grüße", "GRÜSSE", "straße", "ΣΑΣ", "σας", "日本語", "a%b", "x_y", "quote\"d",
    "tab\tsep", "two words", "İstanbul", "\u212Aelvin", "kelvin", "wé", std::string("nul\0byte", 8),
    "broken\xC3\xA9\xA9tail", "résumé", "ab"};
const std::vector<std::string> kTitles = {"", "Title ABC", "标题", std::string("t\0x", 3), "Straße"};
const std::vector<std::string> kSearches = {
    " ", "a", "al", "alp", "ALPHA", "lpha b", "pha Beta", "grü", "GRÜ", "üße", "σας", "ΣΑΣ", "%", "a%b", "_", "x_y",
    "\"d", "e\"d", "日本", "日本語", "k", "\u212Aelv", "KELVIN", "title abc", "TITLE", "标题", "byte", "nul",
    std::string("l\0b", 3), "é\xA9t", "broken\xC3\xA9", "brokené", "oken\xC3\xA9\xA9", "wé", "sumé", "ab",
    "alpha Beta GAMMA alpha", "zzz"};

// Two connections to one file, so a change can come from the connection that keeps the state or
// from one it learns about only through the file. The random helpers draw from one generator, and
// adding a draw anywhere shifts all later ones in that test.
class ListingTest : public ::testing::Test {
protected:
    // Declared before the stores so that it is destroyed after them, once both connections are
    // closed.
    test::TempDir dir;
    Store store = std::move(open_store(dir / "a.sqlite").value());
    Store other = std::move(open_store(dir / "a.sqlite").value());  // another connection's writes
    // The fixture is built anew for each test, so every test begins at this seed whatever ran
    // before it.
    std::mt19937 rng{20250106};
    // A small made-up clock that lies inside the range of the prompt times, so moving it by some
    // hundred milliseconds brings prompts into view or hides them.
    std::int64_t now_ms = 1000;
    int next_prompt = 0;

    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    void sql(Store& s, const std::string& text) { ASSERT_TRUE(s.db().exec(text).ok()) << text; }
    void sql(const std::string& text) { sql(store, text); }
    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Returns a reference into v, which must not be empty.
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))]; }
    Store& writer() { return pick(2) == 0 ? store : other; }

    // Reads the first column through the first connection. Writes of the other one are seen as
    // well, once they are committed.
    std::vector<std::string> column(const std::string& query) {
        std::vector<std::string> out;
        auto q = store.db().prepare(query).value();
        while (q.step().value()) out.push_back(q.column_text(0));
        return out;
    }

    // Adds a prompt with random text, one of four projects and one of six sessions. The id comes
    // from a running number, so it is new on each call, while the fingerprint is the caller's and
    // may already be in use.
    void add_prompt(Store& s, const std::string& fingerprint) {
        const std::string id = "id" + std::to_string(next_prompt++);
        std::string content = pick(kWords);
        for (int i = pick(3); i > 0; --i) content += " " + pick(kWords);
        const std::string project = "/p" + std::to_string(pick(4));
        const std::string session = "s" + std::to_string(pick(6));
        // About one prompt in twenty lies 1 to 500 ms ahead of the clock. The others fall between
        // 0 and 2004, three quarters of them shifted by 5, so equal times and times past the clock
        // both occur.
        const std::int64_t ts = pick(20) == 0 ? now_ms + 1 + pick(500) : pick(2000) + (pick(4) == 0 ? 0 : 5);
        // An existing fingerprint keeps its exclusion and upload state: OR IGNORE skips the row
        // instead of resetting it.
        auto fp = s.db().prepare("INSERT OR IGNORE INTO fingerprints VALUES(?1,0,'pending','t','')").value();
        ASSERT_TRUE(fp.bind(1, std::string_view(fingerprint)).ok());
        ASSERT_TRUE(fp.run().ok());
        auto p = s.db().prepare("INSERT OR IGNORE INTO prompts VALUES(?1,?2,?3,?4,?5,'t',?6,?7,?7,1,'x')").value();
        ASSERT_TRUE(p.bind(1, std::string_view(id)).ok());
        ASSERT_TRUE(p.bind(2, std::string_view(fingerprint)).ok());
        ASSERT_TRUE(p.bind(3, std::string_view(project)).ok());
        ASSERT_TRUE(p.bind(4, std::string_view(session)).ok());
        ASSERT_TRUE(p.bind(5, std::string_view(pick(kTitles))).ok());
        ASSERT_TRUE(p.bind(6, ts).ok());
        ASSERT_TRUE(p.bind(7, std::string_view(content)).ok());
        ASSERT_TRUE(p.run().ok());
    }
    // Draws from 40 names, few enough that prompts often share a fingerprint, which duplicates
    // need.
    std::string some_fingerprint() { return "f" + std::to_string(pick(40)); }
    // On an empty result "none" stands in; no prompt has that id, so a statement built with it
    // changes nothing.
    std::string some(const std::string& query) {
        const auto values = column(query);
        return values.empty() ? std::string("none") : pick(values);
    }

    // All history, any time, or right at a prompt's time or just after it.
    std::string cutoff() {
        if (pick(4) == 0) return "-8334601315200000";
        if (pick(2) == 0) return std::to_string(pick(1500));
        const auto times = column("SELECT ts_ms FROM prompts");
        if (times.empty()) return "0";
        // For a prompt at 300 this gives a cutoff of 300 or 301, the two values on either side of
        // the boundary.
        return std::to_string(std::stoll(pick(times)) + pick(2));
    }
    // Replaces the whole scope. Each set bit allows one entry: 0b0111 allows /p0, /p1 and /p2, and
    // 0b000011 allows s0 and s1. Each entry draws its own cutoff, so even an unchanged mask may
    // change what is visible.
    void scope(int projects_mask, int sessions_mask) {
        sql("DELETE FROM allowed_projects; DELETE FROM allowed_conversations;");
        for (int p = 0; p < 4; ++p) {
            if ((projects_mask >> p & 1) == 0) continue;
            sql("INSERT INTO allowed_projects VALUES('/p" + std::to_string(p) + "','P" + std::to_string(p) + "'," +
                cutoff() + ")");
        }
        for (int c = 0; c < 6; ++c) {
            if ((sessions_mask >> c & 1) == 0) continue;
            sql("INSERT INTO allowed_conversations VALUES('s" + std::to_string(c) + "','" + (pick(2) ? "" : "C") + "'," +
                cutoff() + ")");
        }
    }
    // The old row is deleted first because the statements expect a single identity; with no row at
    // all the lists fall back, as a later test shows.
    void identity(const std::string& id) { sql("DELETE FROM active_target; INSERT INTO active_target VALUES('" + id + "')"); }

    // Builds a fresh mix for every comparison: no filter, each status, each project and session,
    // random searches and random combinations. The loops run one past the existing names, so /p4
    // and s6 match nothing.
    std::vector<PromptFilter> filters() {
        std::vector<PromptFilter> out{{}};
        for (const auto& s : kStatuses) out.push_back({"", "", s, ""});
        out.push_back({"", "", "bogus", ""});
        for (int p = 0; p < 5; ++p) out.push_back({"/p" + std::to_string(p), "", "", ""});
        for (int c = 0; c < 7; ++c) out.push_back({"", "s" + std::to_string(c), "", ""});
        for (int i = 0; i < 10; ++i) out.push_back({"", "", "", pick(kSearches)});
        for (int i = 0; i < 8; ++i) {
            out.push_back({pick(2) ? "/p" + std::to_string(pick(4)) : "", pick(3) ? "" : "s" + std::to_string(pick(6)),
                           pick(2) ? pick(kStatuses) : "", pick(2) ? pick(kSearches) : ""});
        }
        return out;
    }

    // One random write of a kind the archive sees, by either connection.
    void mutate() {
        Store& s = writer();
        // Adding prompts has two of the twelve cases, so the archive tends to grow faster than the
        // single deletions shrink it.
        switch (pick(12)) {
            case 0:
            case 1:
                for (int i = 1 + pick(8); i > 0; --i) add_prompt(s, some_fingerprint());
                break;
            case 2:
                sql(s, "DELETE FROM prompts WHERE id='" + some("SELECT id FROM prompts") + "'");
                break;
            case 3: {  // a rewrite as the re-sanitising pass does it: id, fingerprint and text change
                // The new id is the old one with an x appended, so a state kept by prompt id has
                // to let go of the old id and take in the new one.
                const std::string id = some("SELECT id FROM prompts");
                const std::string fp = some_fingerprint();
                // Makes sure the fingerprint has a row before the prompt is moved to it.
                sql(s, "INSERT OR IGNORE INTO fingerprints VALUES('" + fp + "',0,'pending','t','')");
                sql(s, "UPDATE prompts SET id='" + id + "x',fingerprint='" + fp + "',content='" + pick(kWords) +
                           " rewritten' WHERE id='" + id + "'");
                break;
            }
            case 4: {
                // The two ids may be the same prompt, or "none" when there are no prompts; the
                // call must succeed either way.
                std::vector<std::string> ids = {some("SELECT id FROM prompts"), some("SELECT id FROM prompts")};
                ASSERT_TRUE(set_prompts_excluded(s, ids, pick(3) != 0, test::at_ms(test::kNowMs)).ok());
                break;
            }
            case 5:
                sql(s, "UPDATE fingerprints SET upload_state='" +
                           pick(std::vector<std::string>{"uncertain", "uploaded", "failed", "pending"}) +
                           "' WHERE fingerprint='" + some_fingerprint() + "'");
                break;
            case 6:
                if (pick(3) == 0) sql(s, "DELETE FROM server_receipts WHERE fingerprint='" + some_fingerprint() + "'");
                else sql(s, "INSERT OR IGNORE INTO server_receipts VALUES('" + pick(std::vector<std::string>{"idA", "idB"}) +
                                "','" + some_fingerprint() + "','r" + std::to_string(pick(9)) + "','t')");
                break;
            case 7: {  // withdrawals by prompt id, by fingerprint and by a server record an origin names
                const std::string who = pick(std::vector<std::string>{"idA", "idB"});
                const int how = pick(4);
                // 0 deletes one withdrawal, 1 names a prompt id, 2 names a fingerprint, and 3
                // names neither. A drawn "r" or "rf" name can still meet an origin, since case 8
                // draws from the same nine numbers.
                if (how == 0) sql(s, "DELETE FROM server_withdrawals WHERE rowid IN (SELECT rowid FROM server_withdrawals "
                                     "ORDER BY random() LIMIT 1)");
                else sql(s, "INSERT OR IGNORE INTO server_withdrawals VALUES('" + who + "','" +
                                (how == 1 ? some("SELECT id FROM prompts") : "r" + std::to_string(pick(9))) + "','" +
                                (how == 2 ? some_fingerprint() : "rf" + std::to_string(pick(9))) + "'," +
                                std::to_string(pick(100)) + ")");
                break;
            }
            case 8:
                if (pick(3) == 0) sql(s, "DELETE FROM server_origins WHERE fingerprint='" + some_fingerprint() + "'");
                else sql(s, "INSERT OR REPLACE INTO server_origins VALUES('" + pick(std::vector<std::string>{"idA", "idB"}) +
                                "','" + some_fingerprint() + "','r" + std::to_string(pick(9)) + "','rf" +
                                std::to_string(pick(9)) + "')");
                break;
            case 9:
                // 16 and 64 are the numbers of masks for four projects and six sessions, so
                // anything from an empty scope to a full one can come up.
                scope(pick(16), pick(64));
                break;
            case 10:
                identity(pick(std::vector<std::string>{"", "idA", "idB", "unverified:zz"}));
                break;
            case 11:  // the clock moves, also backwards, across prompt times
                // Moves the clock by -400 to +799 ms and stops it at 0. It goes forward more often
                // than back, but both directions have to be handled.
                now_ms = std::max<std::int64_t>(0, now_ms + pick(1200) - 400);
                break;
        }
    }
};

TEST_F(ListingTest, SameAnswersAsTheStatementsThroughEveryKindOfChange) {
    identity("idA");
    scope(0b0111, 0b000011);
    // 150 prompts share at most 40 fingerprints, so the first comparison already meets many
    // duplicates.
    for (int i = 0; i < 150; ++i) add_prompt(store, some_fingerprint());
    std::vector<PromptFilter> every_search;
    for (const auto& q : kSearches) every_search.push_back({"", "", "", q});
    expect_same_answers(store, every_search, now_ms, "every search");
    // The ASSERTs in the helpers do not leave this test, so the loop checks for them itself and
    // stops at the first difference.
    for (int step = 0; step < 40 && !HasFatalFailure(); ++step) {
        mutate();
        // About every third step makes two changes before the next comparison, so an update also
        // has to cope with changes that pile up.
        if (pick(3) == 0) mutate();
        expect_same_answers(store, filters(), now_ms, "after step " + std::to_string(step));
    }
    // The kept state was really used and kept up to date, not answered around.
    EXPECT_EQ(column("SELECT count(*) FROM visible_changes"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT as_of_ms FROM visible_status_state"), std::vector<std::string>{std::to_string(now_ms)});
}

TEST_F(ListingTest, EveryWriteAStatusDependsOnShowsAtOnce) {
    identity("idA");
    sql("INSERT INTO allowed_projects VALUES('/p','P',0); INSERT INTO allowed_conversations VALUES('s9','',50)");
    sql("INSERT INTO fingerprints VALUES('f1',0,'pending','t',''),('f2',0,'pending','t',''),('f3',0,'pending','t',''),"
        "('f4',0,'pending','t',''),('f5',0,'pending','t','');"
        "INSERT INTO prompts VALUES('a','f1','/p','s1','','t',100,'one','one',1,'x'),"
        "('b','f1','/p','s1','','t',200,'two','two',1,'x'),('c','f2','/p','s2','','t',300,'three','three',1,'x'),"
        "('d','f3','/q','s9','','t',400,'four','four',1,'x'),('e','f4','/p','s1','','t',500,'five','five',1,'x'),"
        "('later','f5','/p','s1','','t',2000,'six','six',1,'x')");
    const std::vector<PromptFilter> some_filters = {{}, {"", "", "uploaded", ""}, {"", "s9", "", ""},
                                                    {"", "", "", "new words"}, {"", "", "", "fresh"}};
    expect_same_answers(store, some_filters, now_ms, "at the start");
    struct Step {
        char where;  // 'o': the other connection writes, 's': this connection's scope, 't': the clock
        std::string text;
    };
    const std::vector<Step> steps = {
        {'o', "INSERT INTO server_receipts VALUES('idA','f1','r1','t')"},
        {'o', "INSERT INTO server_withdrawals VALUES('idA','b','zz',1)"},
        {'o', "DELETE FROM server_withdrawals WHERE id='b'"},
        {'o', "INSERT INTO server_withdrawals VALUES('idA','yy','f4',2)"},
        {'o', "UPDATE server_withdrawals SET fingerprint='f2' WHERE id='yy'"},
        {'o', "INSERT INTO server_origins VALUES('idA','f3','r5','rf5')"},
        {'o', "INSERT INTO server_withdrawals VALUES('idA','r5','zz5',3)"},
        {'o', "INSERT INTO server_withdrawals VALUES('idA','r6','zz6',4)"},
        {'o', "INSERT INTO server_origins VALUES('idA','f4','r6','x')"},
        {'o', "UPDATE server_origins SET remote_id='none' WHERE fingerprint='f4'"},
        {'o', "UPDATE server_origins SET remote_fingerprint='zz6' WHERE fingerprint='f4'"},
        {'o', "DELETE FROM server_origins WHERE fingerprint='f4'"},
        {'o', "UPDATE server_withdrawals SET id='c' WHERE id='r6'"},
        {'o', "UPDATE fingerprints SET excluded=1 WHERE fingerprint='f2'"},
        // Upserts, as the sync and the re-sanitising pass write: their triggers run under the
        // statement's own conflict handling.
        {'o', "INSERT INTO server_withdrawals VALUES('idA','yy','f2',7) ON CONFLICT DO UPDATE SET seq=excluded.seq"},
        {'o', "INSERT INTO fingerprints VALUES('f3',1,'pending','t','manual_excluded') ON CONFLICT(fingerprint) DO "
              "UPDATE SET excluded=excluded.excluded"},
        {'o', "INSERT OR REPLACE INTO server_receipts VALUES('idA','f3','r3','t')"},
        {'o', "UPDATE server_receipts SET fingerprint='f4' WHERE fingerprint='f1'"},
        {'o', "DELETE FROM server_receipts"},
        {'o', "INSERT INTO prompts VALUES('a0','f1','/p','s1','','t',50,'zero','zero',1,'x')"},
        {'o', "DELETE FROM prompts WHERE id='a0'"},
        {'o', "UPDATE prompts SET ts_ms=10 WHERE id='b'"},
        {'o', "UPDATE prompts SET project='/q' WHERE id='c'"},
        {'o', "UPDATE prompts SET session_id='s9' WHERE id='c'"},
        {'o', "UPDATE prompts SET id='c2',fingerprint='f1',content='new words' WHERE id='c'"},
        // New prompts are found by their row numbers: the last one taken in goes and its number is
        // handed out again; the rows are renumbered, as VACUUM may do.
        {'o', "INSERT INTO prompts VALUES('n1','f5','/p','s1','','t',700,'fresh one','p',1,'x')"},
        {'o', "DELETE FROM prompts WHERE id='n1'"},
        {'o', "INSERT INTO prompts VALUES('n2','f5','/p','s1','','t',710,'fresh two','p',1,'x')"},
        // Between two lists: the new prompt takes over the number of the last one taken in.
        {'o', "DELETE FROM prompts WHERE id='n2';"
              "INSERT INTO prompts VALUES('n4','f5','/p','s1','','t',715,'fresh four','p',1,'x')"},
        {'o', "UPDATE prompts SET rowid=-rowid;"
              "INSERT INTO prompts VALUES('n3','f5','/p','s1','','t',720,'fresh three','p',1,'x')"},
        {'s', "UPDATE allowed_projects SET cutoff_ms=100"},
        {'s', "UPDATE allowed_projects SET cutoff_ms=101"},
        {'s', "UPDATE allowed_conversations SET cutoff_ms=400"},
        {'s', "DELETE FROM allowed_projects"},
        {'s', "INSERT INTO allowed_projects VALUES('/q','Q',0)"},
        {'s', "INSERT INTO allowed_projects VALUES('/p','P',0)"},
        {'t', "2000"},
        {'t', "1999"},
        {'s', "DELETE FROM active_target; INSERT INTO active_target VALUES('')"},
        {'o', "UPDATE fingerprints SET upload_state='uncertain' WHERE fingerprint='f4'"},
        {'o', "UPDATE fingerprints SET upload_state='uploaded' WHERE fingerprint='f1'"},
        {'s', "DELETE FROM active_target; INSERT INTO active_target VALUES('idA')"},
    };
    for (const Step& step : steps) {
        if (step.where == 't') now_ms = std::stoll(step.text);
        else sql(step.where == 'o' ? other : store, step.text);
        expect_same_answers(store, some_filters, now_ms, step.text);
    }
}

TEST_F(ListingTest, LookBackWindowsMoveWithTheClock) {
    // Uses an archive with settings, because the cutoffs are to come from apply_tracking_scope and
    // not from rows written by hand. The fixture's own two stores stay unused.
    test::Archive archive;
    Settings& settings = archive.settings();
    settings.projects.push_back({"/p0", "P0", true, 48});
    settings.conversations.push_back({"s1", "C1", true, 5});
    std::int64_t t = test::kNowMs;
    // Prompts run from 60 hours before the clock to 6 hours after it. Odd hours go to the tracked
    // project /p0, even ones to /p9, which is visible through session s1 alone.
    for (int h = -60; h <= 6; h += 3) {
        const std::string id = "h" + std::to_string(h + 100);
        archive.add_prompt(id, "f" + id, h % 2 ? "/p0" : "/p9", "s1", t + h * test::kHourMs, "text " + id);
    }
    // No window is stored, so the cutoffs follow the clock, hour by hour.
    for (int step = 0; step < 8; ++step, t += test::kHourMs + 17) {
        // Has to come before the comparison: it rewrites the allowed rows with the cutoffs for t,
        // and both sides read those rows.
        ASSERT_TRUE(apply_tracking_scope(archive.store(), settings, test::at_ms(t)).ok());
        expect_same_answers(archive.store(), {{}, {"", "", "pending", ""}, {"/p0", "", "", "text"}}, t,
                            "hour " + std::to_string(step));
    }
}

TEST_F(ListingTest, FallsBackToTheStatementsWhenTheKeptStateCannotServe) {
    identity("");
    scope(0b1111, 0);
    for (int i = 0; i < 60; ++i) add_prompt(store, some_fingerprint());
    const std::vector<PromptFilter> some_filters = {{}, {"", "", "duplicate", ""}, {"", "", "", "alpha"}};

    // Another connection holds the write lock while something is left to update.
    sql(other, "BEGIN IMMEDIATE");
    expect_same_answers(store, some_filters, now_ms, "while another connection writes");
    sql(other, "COMMIT");
    // No state was stored during the comparison, so the answers came from the statements.
    EXPECT_EQ(column("SELECT count(*) FROM visible_status_state"), std::vector<std::string>{"0"});

    // Inside a transaction of the caller's own.
    sql("BEGIN");
    expect_same_answers(store, some_filters, now_ms, "inside a transaction");
    sql("COMMIT");

    // Without the one identity the statements read.
    sql("DELETE FROM active_target");
    expect_same_answers(store, some_filters, now_ms, "without an identity");
    identity("");
    expect_same_answers(store, some_filters, now_ms, "kept again");
    // Once the identity is back, the next list builds the state: the one row here is what was
    // missing in the check after the lock.
    EXPECT_EQ(column("SELECT count(*) FROM visible_status_state"), std::vector<std::string>{"1"});
}

TEST(ListingMigration, AnExistingArchiveIsTakenInWholeByTheFirstList) {
    test::TempDir dir;
    const auto path = dir / "a.sqlite";
    {
        // An archive written before the list state existed.
        Store old = std::move(open_store(path).value());
        ASSERT_TRUE(old.db()
                        .exec(std::string(test::kDropListState) +
                              "INSERT INTO fingerprints VALUES('f1',0,'pending','t','');"
                              "INSERT INTO prompts VALUES('a','f1','/p','s','Title','t',10,'find the needle','p',1,'x'),"
                              "('b','f1','/p','s','','t',20,'no' || char(0) || 'needle here','p',1,'x'),"
                              "('c','f1','/p','s','','t',30,'nothing','p',1,'x');")
                        .ok());
        ASSERT_EQ(test::table_rows(old.db(), "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name GLOB '*_list_*'"), "0");
    }
    Store store = std::move(open_store(path).value());
    const std::string schema = test::table_rows(store.db(), "SELECT group_concat(sql) FROM sqlite_master");
    store = std::move(open_store(path).value());
    EXPECT_EQ(test::table_rows(store.db(), "SELECT group_concat(sql) FROM sqlite_master"), schema);

    ASSERT_TRUE(store.db().exec("INSERT INTO active_target VALUES(''); INSERT INTO allowed_projects VALUES('/p','P',0)").ok());
    Oracle oracle{store};
    for (const std::string search : {"needle", "NEEDLE", "title", "here"}) {
        const PromptFilter f{"", "", "", search};
        EXPECT_EQ(count_visible_prompts(store, f, 100).value(), oracle.count(f, 100)) << search;
        EXPECT_EQ(visible_prompts_page(store, f, 0, 100).value(), oracle.page(f, 0, 100)) << search;
    }
    EXPECT_EQ(test::table_rows(store.db(), "SELECT count(*) FROM prompt_keys"), "3");
    EXPECT_EQ(test::table_rows(store.db(), "SELECT p.id FROM prompt_search_gaps g JOIN prompt_keys k USING(key) "
                                           "JOIN prompts p ON p.id=k.id"),
              "b");
}

// A list call takes in the few prompts other writers store; many wait for the scan, which takes
// them all in as its last step, and the statements answer meanwhile, the list writing nothing.
TEST_F(ListingTest, ManyNewPromptsWaitForTheScanWhileTheStatementsAnswer) {
    identity("");
    sql("INSERT INTO allowed_projects VALUES('/p','P',0); INSERT INTO fingerprints VALUES('f',0,'pending','t','');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) INSERT INTO prompts SELECT "
        "'id'||i,'f','/p','s','','t',i,'text '||i,'p',1,'x' FROM n");
    Oracle oracle{store};
    EXPECT_EQ(visible_status_summary(store, now_ms).value(), oracle.summary(now_ms));
    EXPECT_EQ(column("SELECT count(*) FROM prompt_keys"), std::vector<std::string>{"1000"});

    sql("WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i+1 FROM n WHERE i<2001) INSERT INTO prompts SELECT "
        "'id'||i,'f','/p','s','','t',i,'text '||i,'p',1,'x' FROM n");
    const PromptFilter search{"", "", "", "text 2001"};
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(visible_status_summary(store, now_ms).value(), oracle.summary(now_ms));
        EXPECT_EQ(visible_prompts_page(store, search, 0, now_ms).value(), oracle.page(search, 0, now_ms));
        EXPECT_EQ(column("SELECT count(*) FROM prompt_keys"), std::vector<std::string>{"1000"});
    }

    Settings settings = default_settings();
    settings.projects.push_back({"/p", "P", true, std::nullopt});
    ASSERT_TRUE(refresh_list_state(store, settings, *Instant::from_ms(now_ms)).ok());
    EXPECT_EQ(column("SELECT count(*) FROM prompt_keys"), std::vector<std::string>{"2001"});
    EXPECT_EQ(column("SELECT count(*) FROM visible_changes"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT count(*) FROM visible_status"),
              std::vector<std::string>{std::to_string(oracle.count(PromptFilter{}, now_ms))});
    // The intake's larger buffer for the search index is not left to the list calls' writes.
    EXPECT_EQ(column("SELECT v FROM prompt_search_config WHERE k='hashsize'"), std::vector<std::string>{"1048576"});
    const PromptFilter first{"", "", "", "text 1"};
    for (const PromptFilter& f : {search, first, PromptFilter{}}) {
        EXPECT_EQ(count_visible_prompts(store, f, now_ms).value(), oracle.count(f, now_ms));
        EXPECT_EQ(visible_prompts_page(store, f, 0, now_ms).value(), oracle.page(f, 0, now_ms));
    }
    // Answered from the kept state, which the calls found current.
    EXPECT_EQ(column("SELECT as_of_ms FROM visible_status_state"), std::vector<std::string>{std::to_string(now_ms)});
}

TEST(SearchIndexQuery, PiecesTheIndexCanVouchFor) {
    struct Case {
        std::string text;
        std::optional<std::string> query;
    };
    // Pieces are three characters long, each quoted, with a quote inside doubled; nullopt means
    // the index cannot narrow the search. "aaaa" gives its repeated piece once. A non-ASCII last
    // character is left out, so "日本語" keeps two characters, too few for a piece, while "日本語x"
    // keeps all four. For the alphabet the pieces advance by two letters, from "abc" to "cde", and
    // "xyz" closes the row, so 12 pieces still cover every letter.
    const std::vector<Case> cases = {
        {"ab", std::nullopt},
        {"abc", "\"abc\""},
        {"abcd", "\"abc\" \"bcd\""},
        {"aaaa", "\"aaa\""},
        {"a\"bc", "\"a\"\"b\" \"\"\"bc\""},
        {"日本語", std::nullopt},  // the last character is left out
        {"日本語x", "\"日本語\" \"本語x\""},
        {"abé", std::nullopt},
        {std::string("ab\0c", 4), std::nullopt},
        {"ab\xC3", std::nullopt},
        {"abcdefghijklmnopqrstuvwxyz",
         "\"abc\" \"cde\" \"efg\" \"ghi\" \"ijk\" \"klm\" \"mno\" \"opq\" \"qrs\" \"stu\" \"uvw\" \"xyz\""},
    };
    for (const Case& c : cases) EXPECT_EQ(search_index_query(c.text), c.query) << c.text;
}

}  // namespace
}  // namespace qm
