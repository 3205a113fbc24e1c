/*
 * Checks the commands behind the review page: listing prompts, showing one whole or in pages, and
 * excluding or restoring them. The fixture stores one enabled project, and prompt() writes rows
 * straight into the database at a time relative to a fixed now. The commands then apply the
 * project's rule and its window, and after that the filters and the page. Because the summary is
 * counted before the filters, several tests compare it separately from the items.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "command_bed.h"
#include "common/time_text.h"
#include "common/utf8.h"

namespace qm {
namespace {

using nlohmann::json;
using test::kHourMs;
using test::kNowMs;

constexpr const char* kProject = "/home/u/proj";
constexpr const char* kEmptySummary =
    "{\"withdrawn\":0,\"pending\":0,\"excluded\":0,\"uploaded\":0,\"duplicate\":0,\"uncertain\":0}";

// Repeats a whole string, since a character such as 中 takes several bytes and cannot be given to
// the filling constructor of std::string.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class ReviewCommands : public test::CommandBed {
protected:
    // Without an enabled project the scope would be empty and no prompt could be listed.
    ReviewCommands() {
        archive.settings().projects = {{kProject, "Proj", true, kDefaultLookbackHours}};
        save();
    }

    // A prompt `hours_ago` before the fixed now, its preview and count made as the scanner makes them.
    void prompt(const std::string& id, double hours_ago, const std::string& content = "text",
                const std::string& session = "s1", const std::string& title = "Title", const std::string& fp = "") {
        // Fractions of an hour work, and a negative value puts the prompt in the future: -1 gives
        // one hour after now.
        const std::int64_t ts = kNowMs - static_cast<std::int64_t>(hours_ago * kHourMs);
        const std::string fingerprint = fp.empty() ? "f-" + id : fp;
        std::string preview;
        append_truncated(preview, content, 240);
        // The fingerprint row carries the excluded flag and the decision that statuses() reads. OR
        // IGNORE leaves an existing row alone, so prompts may share a fingerprint through fp.
        auto f = archive.db().prepare("INSERT OR IGNORE INTO fingerprints(fingerprint,updated_at) VALUES(?1,'t')");
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->bind(1, std::string_view(fingerprint)).ok());
        ASSERT_TRUE(f->run().ok());
        auto p = archive.db().prepare("INSERT INTO prompts VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,'user')");
        ASSERT_TRUE(p.ok());
        // The same instant is stored twice, here as text for the answer and in column 7 as
        // milliseconds.
        const std::string when = rfc3339_millis(test::at_ms(ts));
        ASSERT_TRUE(p->bind(1, std::string_view(id)).ok());
        ASSERT_TRUE(p->bind(2, std::string_view(fingerprint)).ok());
        ASSERT_TRUE(p->bind(3, std::string_view(kProject)).ok());
        ASSERT_TRUE(p->bind(4, std::string_view(session)).ok());
        ASSERT_TRUE(p->bind(5, std::string_view(title)).ok());
        ASSERT_TRUE(p->bind(6, std::string_view(when)).ok());
        ASSERT_TRUE(p->bind(7, ts).ok());
        ASSERT_TRUE(p->bind(8, std::string_view(content)).ok());
        ASSERT_TRUE(p->bind(9, std::string_view(preview)).ok());
        // Counts characters and not bytes, as the chars field and the detail pages do.
        ASSERT_TRUE(p->bind(10, static_cast<std::int64_t>(char_count(content))).ok());
        Status s = p->run();
        ASSERT_TRUE(s.ok()) << s.error().message();
    }

    // Sends the query under its key and parses the answer. Tests that care about key order use
    // ok_text directly, because a parsed object no longer shows it.
    json list(const json& query) { return json::parse(ok_text("list_prompts", json{{"query", query}}.dump())); }
    // The ids of one listed page.
    std::vector<std::string> ids(const json& query) {
        std::vector<std::string> out;
        const json page = list(query);
        for (const auto& item : page["items"]) out.push_back(item["id"]);
        return out;
    }
    // A picture of the flags of all fingerprints, taken before and after a refused call.
    std::string statuses() { return archive.rows("SELECT fingerprint,excluded,decision FROM fingerprints ORDER BY fingerprint"); }
};

TEST_F(ReviewCommands, AnEmptyScopeListsNothing) {
    const std::string empty = std::string("{\"items\":[],\"total\":0,\"page\":1,\"page_size\":40,\"summary\":") + kEmptySummary + "}";
    EXPECT_EQ(ok_text("list_prompts", "{\"query\":{}}"), empty);
    // Prompts there are, but no rule is enabled.
    prompt("p1", 1);
    archive.settings().projects[0].enabled = false;
    save();
    // Page 7 of nothing is answered as page 1, so this is the same text as for an untouched
    // archive.
    EXPECT_EQ(ok_text("list_prompts", "{\"query\":{\"page\":7}}"), empty);
}

TEST_F(ReviewCommands, AnswersCarryTheirKeysInThePagesOrder) {
    prompt("p1", 1.5, "hello \"world\"\n中文", "s1", "标题");
    // The object is left without its closing brace, because the detail answers are this same item
    // with more keys added. The time 06:30 is 1.5 hours before a now of 08:00 UTC. The 16
    // characters are hello, a space, "world" with its quotes, the line break and two Chinese
    // characters, while in bytes the text is longer.
    const std::string item =
        "{\"id\":\"p1\",\"fingerprint\":\"f-p1\",\"project\":\"/home/u/proj\",\"project_name\":\"Proj\","
        "\"tracking_kind\":\"project\",\"session_id\":\"s1\",\"session_title\":\"标题\","
        "\"timestamp\":\"2027-01-15T06:30:00.000Z\",\"preview\":\"hello \\\"world\\\"\\n中文\",\"status\":\"pending\","
        "\"chars\":16";
    EXPECT_EQ(ok_text("list_prompts", "{\"query\":{}}"),
              "{\"items\":[" + item + "}],\"total\":1,\"page\":1,\"page_size\":40,\"summary\":{\"withdrawn\":0,"
              "\"pending\":1,\"excluded\":0,\"uploaded\":0,\"duplicate\":0,\"uncertain\":0}}");
    EXPECT_EQ(ok_text("prompt_detail", "{\"id\":\"p1\"}"), item + ",\"content\":\"hello \\\"world\\\"\\n中文\"}");
    EXPECT_EQ(ok_text("prompt_detail_page", "{\"id\":\"p1\",\"page\":0}"),
              item + ",\"content\":\"hello \\\"world\\\"\\n中文\",\"page\":1,\"page_size\":65536,\"total_pages\":1}");
    // The array form of the query reads the same values in order.
    EXPECT_EQ(ok_text("list_prompts", "{\"query\":[\"\",\"s1\"]}"), ok_text("list_prompts", "{\"query\":{\"session_id\":\"s1\"}}"));
}

TEST_F(ReviewCommands, PagesAreClampedToTheOnesThereAre) {
    // 81 prompts at 40 to a page make pages of 40, 40 and 1. They lie 0.1 hours apart, so the
    // oldest is 9 hours old and still inside the window.
    for (int i = 0; i < 81; ++i) prompt("p" + std::to_string(100 + i), 1 + i * 0.1);  // p100 newest
    EXPECT_EQ(list({{"page", 0}})["items"][0]["id"], "p100");
    EXPECT_EQ(list({{"page", 0}})["items"].size(), 40u);
    EXPECT_EQ(ids({{"page", 0}}), ids({{"page", 1}}));
    // Newest first, page 2 begins at the 41st prompt, which is p140.
    EXPECT_EQ(ids({{"page", 2}}).front(), "p140");
    // The last value is the largest page a query can carry. Multiplying it by the page size needs
    // more than 32 bits, yet it must still land on page 3.
    for (const std::uint64_t asked : {3ull, 4ull, 1000000ull, 4294967295ull}) {
        const json page = list({{"page", asked}});
        EXPECT_EQ(page["page"], 3) << asked;
        EXPECT_EQ(page["total"], 81);
        EXPECT_EQ(page["items"].size(), 1u);
        EXPECT_EQ(page["items"][0]["id"], "p180");
    }
}

TEST_F(ReviewCommands, LongFilterTextsAreRefusedBeforeTheArchiveIsOpened) {
    prompt("p1", 1);
    // Exactly at the limit the text is accepted and finds nothing, so the limit is inclusive.
    EXPECT_EQ(list({{"search", std::string(1000, 'x')}})["total"], 0);
    EXPECT_EQ(list({{"session_id", std::string(1024, 'x')}})["total"], 0);

    service = std::make_shared<Service>(archive.dir().path());  // no archive opens there
    // Commands were already sent through the old service, so the bed is wired again to make the
    // new one take effect.
    rewire();
    // A query with no long text gets as far as opening the archive and fails there. This is what
    // makes the refusals below prove their order.
    EXPECT_EQ(error_text("list_prompts", "{\"query\":{}}"), "无法打开本地记录数据库");
    const auto refusal = [&](const json& query) { return error_text("list_prompts", json{{"query", query}}.dump()); };
    EXPECT_EQ(refusal({{"search", std::string(1001, 'x')}}), "搜索内容过长");
    EXPECT_EQ(refusal({{"search", repeat("中", 334)}}), "搜索内容过长");  // 1002 bytes, 334 characters
    EXPECT_EQ(refusal({{"session_id", std::string(1025, 'x')}}), "对话 ID 过长");
    // With both texts too long, the search is the one reported, because it is checked first.
    EXPECT_EQ(refusal({{"search", std::string(1001, 'x')}, {"session_id", std::string(1025, 'x')}}), "搜索内容过长");
}

TEST_F(ReviewCommands, FiltersNarrowTheListButNeverTheSummary) {
    // Ages of one to four hours fix the expected order: lower, cyr, marks, title.
    prompt("lower", 1, "refactor the parser", "s1", "Title");
    prompt("cyr", 2, "Привет мир", "s2", "Title");
    prompt("marks", 3, "100% of a_b", "s2", "NoSpace");
    // The content has no space but the session title does, so a search for a space finds this
    // prompt through its title.
    prompt("title", 4, "nospacehere", "s3", "has space");
    archive.exec("UPDATE fingerprints SET excluded=1 WHERE fingerprint='f-marks'");
    const json all = list(json::object());
    EXPECT_EQ(all["total"], 4);

    // An unknown status is no error; it matches nothing, and the summary stays that of the whole
    // scope.
    const json none = list({{"status", "nonsense"}});
    EXPECT_EQ(none["total"], 0);
    EXPECT_EQ(none["items"].size(), 0u);
    EXPECT_EQ(none["summary"], all["summary"]);
    EXPECT_EQ(all["summary"]["pending"], 3);
    EXPECT_EQ(all["summary"]["excluded"], 1);

    EXPECT_EQ(ids({{"status", "excluded"}}), std::vector<std::string>{"marks"});
    EXPECT_EQ(ids({{"session_id", "s2"}}), (std::vector<std::string>{"cyr", "marks"}));
    // Upper-case ASCII finds lower case; other scripts only in the same case.
    EXPECT_EQ(ids({{"search", "PARSER"}}), std::vector<std::string>{"lower"});
    EXPECT_EQ(ids({{"search", "Привет"}}), std::vector<std::string>{"cyr"});
    EXPECT_EQ(ids({{"search", "ПРИВЕТ"}}), std::vector<std::string>{});
    // % and _ are plain characters; a space is not trimmed and is sought in titles too.
    EXPECT_EQ(ids({{"search", "0% of a_"}}), std::vector<std::string>{"marks"});
    // As a wildcard, % would match the a_b in the marks prompt, so the empty result shows that it
    // is taken literally.
    EXPECT_EQ(ids({{"search", "a%b"}}), std::vector<std::string>{});
    EXPECT_EQ(ids({{"search", " "}}), (std::vector<std::string>{"lower", "cyr", "marks", "title"}));
    // A project written another way finds the same prompts.
    EXPECT_EQ(list({{"project", "/home/u/proj/"}})["total"], 4);
    EXPECT_EQ(list({{"project", "\\home\\u\\proj"}})["total"], 4);
    // The project must match as a whole. A parent folder does not include the projects below it.
    EXPECT_EQ(list({{"project", "/home/u"}})["total"], 0);
}

TEST_F(ReviewCommands, PromptsOutsideTheWindowAreNeitherListedNorShown) {
    prompt("future", -1);
    prompt("old", 49);  // the window reaches 48 hours back
    prompt("inside", 47);
    EXPECT_EQ(ids(json::object()), std::vector<std::string>{"inside"});
    // The window also limits the summary: three prompts are stored and one is counted.
    EXPECT_EQ(list(json::object())["summary"]["pending"], 1);
    // A prompt outside the window gets the same text as one that does not exist. The page key in
    // these args is simply not read by prompt_detail.
    for (const char* id : {"future", "old", "missing"}) {
        const std::string args = std::string("{\"id\":\"") + id + "\",\"page\":1}";
        EXPECT_EQ(error_text("prompt_detail_page", args), "记录超出当前追踪范围或时间窗口");
        EXPECT_EQ(error_text("prompt_detail", args), "记录超出当前追踪范围或时间窗口");
    }
}

TEST_F(ReviewCommands, DetailPagesCountCharacters) {
    // 65536 characters fill one page exactly and must not add an empty second one. One more
    // character, as in the next prompt, starts page 2.
    prompt("exact", 1, repeat("中", 65536));
    prompt("over", 1, repeat("中", 65536) + "é");
    prompt("empty", 1, "");
    const auto page = [&](const char* id, std::uint64_t n) {
        return json::parse(ok_text("prompt_detail_page", json{{"id", id}, {"page", n}}.dump()));
    };
    const json exact = page("exact", 1);
    EXPECT_EQ(exact["total_pages"], 1);
    // Each of these characters takes three bytes in UTF-8, so a page cut by bytes would hold a
    // third of the text.
    EXPECT_EQ(exact["content"].get<std::string>().size(), 65536u * 3);

    const json second = page("over", 2);
    EXPECT_EQ(second["page"], 2);
    EXPECT_EQ(second["total_pages"], 2);
    EXPECT_EQ(second["chars"], 65537);
    EXPECT_EQ(second["content"], "é");
    // The largest u64 is brought down to the last page, and 0 below is raised to the first.
    EXPECT_EQ(page("over", 18446744073709551615ull)["page"], 2);
    EXPECT_EQ(page("over", 0)["content"].get<std::string>().size(), 65536u * 3);

    // An empty text still has one page, so page 3 is answered as page 1 with no content.
    const json empty = page("empty", 3);
    EXPECT_EQ(empty["page"], 1);
    EXPECT_EQ(empty["total_pages"], 1);
    EXPECT_EQ(empty["content"], "");
}

TEST_F(ReviewCommands, SetExcludedChecksTheFlagThenTheCountThenEveryId) {
    prompt("p1", 1);
    prompt("p2", 2);
    const std::string before = statuses();
    {
        // The id list is empty too, yet the busy message comes back, so the flag is tested before
        // the count. The block ends here to give the flag back for the calls that follow.
        auto scan = service->try_begin_busy();
        ASSERT_TRUE(scan.ok());
        EXPECT_EQ(error_text("set_excluded", "{\"ids\":[],\"excluded\":true}"), "正在扫描、上传或安装更新，请稍后重试");
    }
    EXPECT_EQ(error_text("set_excluded", "{\"ids\":[],\"excluded\":true}"), "请每次选择 1–200 条提示词");
    // 201 copies of one id are still refused: the list is counted as sent, with duplicates
    // included.
    EXPECT_EQ(error_text("set_excluded", json{{"ids", std::vector<std::string>(201, "p1")}, {"excluded", true}}.dump()),
              "请每次选择 1–200 条提示词");
    EXPECT_EQ(statuses(), before);

    // 199 ids that match nothing plus p1 make 200, the largest list allowed. Unknown ids are
    // passed over and p1 is still excluded.
    std::vector<std::string> many(199, "elsewhere");  // outside the scope: no refusal here
    many.push_back("p1");
    EXPECT_EQ(ok_text("set_excluded", json{{"ids", many}, {"excluded", true}}.dump()), "null");
    EXPECT_EQ(ids({{"status", "excluded"}}), std::vector<std::string>{"p1"});
    // The command has to give the busy flag back when it ends, or later scans and uploads would be
    // refused.
    EXPECT_FALSE(service->is_busy());
}

TEST_F(ReviewCommands, AWithdrawnPromptStopsTheWholeCall) {
    prompt("p1", 1);
    prompt("p2", 2);
    prompt("p3", 3);
    // p2 stands in the middle of the list sent below, so a call that changed prompts one by one
    // and stopped there would leave p1 altered.
    archive.exec("INSERT INTO server_withdrawals VALUES('','p2','f-p2',1)");
    const std::string before = statuses();
    for (const char* excluded : {"true", "false"}) {
        EXPECT_EQ(error_text("set_excluded", std::string("{\"ids\":[\"p1\",\"p2\",\"p3\"],\"excluded\":") + excluded + "}"),
                  "这条提示词已从网站撤回，不能通过恢复待上传重新发布");
        // Both directions are refused as a whole, and none of the three rows changes.
        EXPECT_EQ(statuses(), before);
    }
    EXPECT_EQ(ok_text("set_excluded", "{\"ids\":[\"p3\",\"p1\"],\"excluded\":true}"), "null");
    EXPECT_EQ(ok_text("set_excluded", "{\"ids\":[\"p3\"],\"excluded\":false}"), "null");
    // p1 was excluded once and keeps 1. p3 was excluded and then restored, which ends at 0 with
    // manual_allowed, so a restore leaves its own decision behind.
    EXPECT_EQ(archive.rows("SELECT fingerprint,excluded,decision FROM fingerprints WHERE fingerprint<>'f-p2' ORDER BY fingerprint"),
              "f-p1|1|manual_excluded;f-p3|0|manual_allowed");
}

}  // namespace
}  // namespace qm
