#include "store/plain_pending.h"

#include <gtest/gtest.h>

#include <string>

#include "store/prompt_intake.h"
#include "store/prompt_listing.h"
#include "store/store.h"
#include "store/visible_prompts.h"
#include "support/archive_fixture.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// The kept rows and counts a rebuild makes, against what the visible-prompts statement gives.
class RebuildTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Store store = std::move(open_store(dir / "a.sqlite").value());

    std::string rows(const std::string& query) { return test::table_rows(store.db(), query); }
    std::string oracle(const std::string& final_select, std::int64_t now_ms) {
        auto s = store.db().prepare(visible_prompts_statement(
            "SELECT group_concat(r,';') FROM (" + final_select + ")"));
        EXPECT_TRUE(s.ok()) << s.error().chain();
        EXPECT_TRUE(s->bind(1, now_ms).ok());
        EXPECT_TRUE(s->step().value());
        return s->column_text(0);
    }
    // A first list call makes every row afresh.
    void expect_rebuilt_as_the_statement(std::int64_t now_ms, const std::string& what) {
        ASSERT_TRUE(take_in_new_prompts(store.db(), false).ok());
        ASSERT_TRUE(visible_status_summary(store, now_ms).ok());
        ASSERT_EQ(rows("SELECT count(*) FROM visible_status_state"), "1") << what;
        EXPECT_EQ(rows("SELECT count(*) FROM visible_changes"), "0") << what;
        EXPECT_EQ(rows("SELECT group_concat(r,';') FROM (SELECT ts_ms||' '||id||' '||project||' '||session_id||' '||"
                       "status AS r FROM visible_status ORDER BY ts_ms DESC,id)"),
                  oracle("SELECT ts_ms||' '||id||' '||project||' '||session_id||' '||status AS r FROM visible "
                         "ORDER BY ts_ms DESC,id", now_ms))
            << what;
        EXPECT_EQ(rows("SELECT group_concat(r,';') FROM (SELECT kind||' '||key||' '||status||' '||n AS r FROM "
                       "visible_status_counts ORDER BY kind,key,status)"),
                  oracle("SELECT 'all  '||status||' '||count(*) AS r FROM visible GROUP BY status UNION ALL "
                         "SELECT * FROM (SELECT 'project '||project||' '||status||' '||count(*) FROM visible GROUP BY "
                         "project,status ORDER BY project,status) UNION ALL SELECT * FROM (SELECT 'session '||"
                         "session_id||' '||status||' '||count(*) FROM visible GROUP BY session_id,status ORDER BY "
                         "session_id,status)",
                         now_ms))
            << what;
    }
};

TEST_F(RebuildTest, EveryStatusAsTheStatementGivesIt) {
    struct Case {
        std::string what;
        std::string identity;
        std::string sql;  // after the plain prompts a..e of f1..f5 in /p and s1, times 100..500
    };
    const std::vector<Case> cases = {
        {"plain prompts", "idA", ""},
        {"withdrawn by id", "idA", "INSERT INTO server_withdrawals VALUES('idA','b','zz',1)"},
        {"withdrawn by fingerprint", "idA", "INSERT INTO server_withdrawals VALUES('idA','zz','f3',1)"},
        {"withdrawn through the record an origin names", "idA",
         "INSERT INTO server_origins VALUES('idA','f4','r1','rf1'),('idA','f5','r2','rf2');"
         "INSERT INTO server_withdrawals VALUES('idA','r1','x',1),('idA','y','rf2',2)"},
        {"an origin alone withdraws nothing", "idA", "INSERT INTO server_origins VALUES('idA','f4','r1','rf1')"},
        {"excluded", "idA", "UPDATE fingerprints SET excluded=1 WHERE fingerprint='f2'"},
        {"uploaded by a receipt", "idA", "INSERT INTO server_receipts VALUES('idA','f1','r','t')"},
        {"the stored upload states with an empty identity", "",
         "UPDATE fingerprints SET upload_state='uncertain' WHERE fingerprint='f1';"
         "UPDATE fingerprints SET upload_state='uploaded' WHERE fingerprint='f2';"
         "UPDATE fingerprints SET upload_state='failed' WHERE fingerprint='f3'"},
        {"the stored upload states count for nothing under an identity", "idA",
         "UPDATE fingerprints SET upload_state='uncertain' WHERE fingerprint='f1'"},
        {"another identity's receipts, origins and withdrawals", "idA",
         "INSERT INTO server_receipts VALUES('idB','f1','r','t');"
         "INSERT INTO server_origins VALUES('idB','f4','r1','rf1');"
         "INSERT INTO server_withdrawals VALUES('idB','b','zz',1),('idB','r1','x',2),('idB','zz','f3',3)"},
        {"a duplicate whose earlier prompt lies before its project's cutoff", "idA",
         "INSERT INTO prompts VALUES('q1','f1','/q','s2','','t',50,'x','x',1,'x'),"
         "('q2','f2','/q','s2','','t',150,'x','x',1,'x'),('q3','f3','/q','s2','','t',250,'x','x',1,'x')"},
        {"ties on the time broken by the id", "idA",
         "INSERT INTO prompts VALUES('a0','f1','/p','s1','','t',100,'x','x',1,'x'),"
         "('a9','f1','/p','s1','','t',100,'x','x',1,'x')"},
        {"prompts later than now", "idA",
         "INSERT INTO prompts VALUES('late','f2','/p','s1','','t',900,'x','x',1,'x'),"
         "('later','f6','/p','s1','','t',901,'x','x',1,'x')"},
        {"a conversation tracked on its own", "idA",
         "INSERT INTO prompts VALUES('c1','f2','/z','s9','','t',10,'x','x',1,'x'),"
         "('c2','f6','/z','s9','','t',20,'x','x',1,'x'),('c3','f7','/z','s8','','t',30,'x','x',1,'x')"},
        {"a prompt without its fingerprints row", "idA",
         "PRAGMA foreign_keys=OFF; INSERT INTO prompts VALUES('lost','f9','/p','s1','','t',450,'x','x',1,'x');"
         "PRAGMA foreign_keys=ON"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store.db()
                        .exec("DELETE FROM visible_status_state; DELETE FROM prompts; DELETE FROM server_receipts;"
                              "DELETE FROM server_origins; DELETE FROM server_withdrawals; DELETE FROM fingerprints;"
                              "DELETE FROM active_target; DELETE FROM allowed_projects; DELETE FROM allowed_conversations;"
                              "INSERT INTO active_target VALUES('" + c.identity + "');"
                              "INSERT INTO allowed_projects VALUES('/p','P',0),('/q','Q',100);"
                              "INSERT INTO allowed_conversations VALUES('s9','',15);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<7) "
                              "INSERT INTO fingerprints SELECT 'f'||i,0,'pending','t','' FROM n;"
                              "INSERT INTO prompts VALUES('a','f1','/p','s1','','t',100,'x','x',1,'x'),"
                              "('b','f2','/p','s1','','t',200,'x','x',1,'x'),('c','f3','/p','s1','','t',300,'x','x',1,'x'),"
                              "('d','f4','/p','s1','','t',400,'x','x',1,'x'),('e','f5','/p','s1','','t',500,'x','x',1,'x');" +
                              c.sql)
                        .ok())
            << c.what;
        expect_rebuilt_as_the_statement(800, c.what);
    }
}

// Past a share of the archive's fingerprints the statement fills the whole table instead.
TEST_F(RebuildTest, ManyUncommonFingerprints) {
    ASSERT_TRUE(store.db()
                    .exec("INSERT INTO active_target VALUES('idA'); INSERT INTO allowed_projects VALUES('/p','P',0);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1500) "
                          "INSERT INTO fingerprints SELECT 'f'||i,i%2,'pending','t','' FROM n;"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                          "INSERT INTO prompts SELECT 'id'||i,'f'||(1+i%1500),'/p','s'||(i%7),'','t',i%400,'x','x',1,'x' "
                          "FROM n;"
                          "INSERT INTO server_receipts VALUES('idA','f3','r','t');"
                          "INSERT INTO server_withdrawals VALUES('idA','id8','z',1)")
                    .ok());
    auto named = name_uncommon_fingerprints(store.db(), 1000);
    ASSERT_TRUE(named.ok()) << named.error().chain();
    EXPECT_FALSE(*named);
    ASSERT_TRUE(store.db().exec("DELETE FROM visible_changes").ok());
    expect_rebuilt_as_the_statement(300, "many uncommon");
}

}  // namespace
}  // namespace qm
