/*
 * Runs the withdrawal sync against a test collection server and a store opened in a temporary
 * directory, then reads the result back from the database and from the server's request log. The
 * server numbers its records, and a sync asks for those after the cursor stored for an identity,
 * takes a page, commits its rows together with the new cursor and goes on while the page promises
 * more. Faults queued on the server replace single answers, so a test can put a bad page or status
 * at a chosen point. They must be queued before the sync that is to meet them. After a failure,
 * the tests check the cursor and rows as well as the message, because a cursor that moved without
 * its rows would lose withdrawals for good.
 */
#include "server/withdrawal_sync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scripted_http_server.h"
#include "server/withdrawal_page.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/collection_server.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::CollectionServer;

constexpr const char* kPath = "api/collector/withdrawals";
constexpr const char* kIdentity = "identity-a";
// These texts are compared in full with the message of the returned error, so a change of wording
// in the sync has to be repeated here.
constexpr const char* kNoAnswer = "撤回状态尚未同步，请检查网络；本机采集仍可使用";
constexpr const char* kIncomplete = "撤回状态回执不完整，未推进同步进度";
constexpr const char* kTooLarge = "撤回状态回执过大，未推进同步进度";
constexpr const char* kInvalid = "撤回状态回执无效，未推进同步进度";
constexpr const char* kOutOfRange = "撤回同步回执超出范围";
constexpr const char* kBadRecord = "撤回同步记录无效，未推进同步进度";
constexpr const char* kSkipped = "撤回同步游标跳过了记录，未推进同步进度";
constexpr const char* kStalled = "撤回同步进度未前进";
constexpr const char* kUnfinished = "撤回状态仍在分批同步，请再次扫描后重试上传；本机采集已保留";

// Starts from the defaults so that the address and the key are all that differ. The key has to be
// the one the test server expects, or requests would be refused before any paging happens.
Settings settings_for(const std::string& url) {
    Settings settings = default_settings();
    settings.server_url = url;
    settings.collector_token = std::string(CollectionServer::kDefaultCollectorKey);
    return settings;
}

struct Fixture {
    // The check is an EXPECT because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    Fixture() {
        auto opened = open_store(dir / "archive.db");
        EXPECT_TRUE(opened.ok()) << opened.error().chain();
        store.emplace(std::move(opened).value());
    }

    // A new client is built for every call, and a failure to build it is returned like a failed
    // sync. Nothing but the store and the server carries over between two calls, so a second call
    // shows what was really persisted.
    Result<bool> sync(const std::string& identity = kIdentity) {
        QM_TRY_ASSIGN(const ServerClient client,
                      build_server_client(settings_for(server.base_url()), HttpTrust{.ca_file = server.ca_file()}));
        return sync_withdrawals(*store, client, identity);
    }
    // A page the server answers once in place of its own.
    void answer_once(std::string body) {
        server.inject("GET", kPath, CollectionServer::Fault{.body = std::move(body)});
    }

    // Sorted by seq and then id, so that whole lists can be compared. The selected columns follow
    // the order in which Withdrawal is filled: id, fingerprint, seq.
    std::vector<Withdrawal> rows(const std::string& identity = kIdentity) {
        auto st = store->db().prepare("SELECT id,fingerprint,seq FROM server_withdrawals WHERE identity=?1 ORDER BY seq,id");
        EXPECT_TRUE(st->bind(1, std::string_view(identity)).ok());
        std::vector<Withdrawal> out;
        while (st->step().value()) out.push_back({st->column_text(0), st->column_text(1), st->column_int64(2)});
        return out;
    }
    // An identity with no cursor row gives nullopt, which the tests keep apart from a stored 0:
    // the first means nothing was ever committed, the second that an empty page was.
    std::optional<std::int64_t> cursor(const std::string& identity = kIdentity) {
        auto st = store->db().prepare("SELECT after_seq FROM server_withdrawal_cursors WHERE identity=?1");
        EXPECT_TRUE(st->bind(1, std::string_view(identity)).ok());
        return st->step().value() ? std::optional(st->column_int64(0)) : std::nullopt;
    }
    // The query strings in order of arrival, which show both how many pages were asked for and the
    // cursor each request started from.
    std::vector<std::string> queries() {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.path == kPath) out.push_back(r.query);
        return out;
    }

    // Declared before the store because members are destroyed in reverse order: the directory
    // holds the database file and has to outlive the open store.
    test::TempDir dir;
    std::optional<Store> store;
    CollectionServer server;
};

// ASSERT_FALSE returns early from a void function, so error() is not read from a result that
// succeeded. That return leaves this helper but not the calling test, which carries on with its
// next check.
void expect_failure(const Result<bool>& result, const std::string& message) {
    ASSERT_FALSE(result.ok()) << "answered " << result.value();
    EXPECT_EQ(result.error().message(), message) << result.error().chain();
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(SyncWithdrawals, PagesFromTheStoredCursor) {
    Fixture f;
    // The server gives two records a page although 200 are asked for, so five records arrive as
    // 1-2, 3-4 and 5. The cursor must follow what was received, not the limit: 0, 2, 4.
    f.server.set_withdrawal_page_size(2);
    for (int i = 1; i <= 5; ++i) f.server.add_withdrawal("id" + std::to_string(i), "fp" + std::to_string(i));

    const auto first = f.sync();
    ASSERT_TRUE(first.ok()) << first.error().chain();
    EXPECT_TRUE(first.value());
    EXPECT_EQ(f.queries(), (std::vector<std::string>{"after=0&limit=200", "after=2&limit=200", "after=4&limit=200"}));
    const auto requests = f.server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(CollectionServer::kDefaultCollectorKey));
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(f.rows().size(), 5u);
    EXPECT_EQ(f.cursor(), 5);

    // The next call asks only for what came since; another identity starts from the beginning.
    f.server.clear_requests();
    f.server.add_withdrawal("id6", "fp6");
    ASSERT_TRUE(f.sync().ok());
    // Six records fill three pages exactly. The last one ends at 6 and promises no more, so there
    // is no further request with after=6.
    ASSERT_TRUE(f.sync("identity-b").ok());
    EXPECT_EQ(f.queries(),
              (std::vector<std::string>{"after=5&limit=200", "after=0&limit=200", "after=2&limit=200", "after=4&limit=200"}));
    EXPECT_EQ(f.rows(), f.rows("identity-b"));
    EXPECT_EQ(f.cursor(), 6);
}

TEST(SyncWithdrawals, AnEmptyFirstPageStoresTheCursorZero) {
    Fixture f;
    const auto synced = f.sync();
    ASSERT_TRUE(synced.ok()) << synced.error().chain();
    EXPECT_TRUE(synced.value());
    // Having nothing to store still counts as a completed sync, so the result is true and a cursor
    // row is written.
    EXPECT_EQ(f.cursor(), 0);
    EXPECT_TRUE(f.rows().empty());
}

TEST(SyncWithdrawals, A404MeansNotOfferedAndKeepsEarlierPages) {
    Fixture f;
    f.server.set_withdrawals_offered(false);
    const auto none = f.sync();
    ASSERT_TRUE(none.ok()) << none.error().chain();
    // The call succeeds but answers false, which lets a caller tell a server without this feature
    // from one that failed.
    EXPECT_FALSE(none.value());
    EXPECT_EQ(f.cursor(), std::nullopt);

    // A 404 on the second page: the first page stays committed.
    f.server.set_withdrawals_offered(true);
    f.server.set_withdrawal_page_size(2);
    for (int i = 1; i <= 4; ++i) f.server.add_withdrawal("id" + std::to_string(i), "fp" + std::to_string(i));
    // A fault with nothing set leaves the answer as it is but uses up one turn. The 404 queued
    // after it therefore meets the second request, when records 1 and 2 are already committed.
    f.server.inject("GET", kPath, {});
    f.server.inject("GET", kPath, {.status = 404});
    const auto partly = f.sync();
    ASSERT_TRUE(partly.ok()) << partly.error().chain();
    EXPECT_FALSE(partly.value());
    EXPECT_EQ(f.cursor(), 2);
    EXPECT_EQ(f.rows().size(), 2u);
}

TEST(SyncWithdrawals, StopsAfterTenPagesAndGoesOnNextTime) {
    Fixture f;
    f.server.set_withdrawal_page_size(1);
    for (int i = 1; i <= 12; ++i) f.server.add_withdrawal("id" + std::to_string(i), "fp" + std::to_string(i));

    // Twelve pages of one record exceed the ten a single call may fetch. The call reports an error
    // even though records 1 to 10 are stored, because the caller must not take the list of
    // withdrawals as complete.
    expect_failure(f.sync(), kUnfinished);
    EXPECT_EQ(f.queries().size(), 10u);
    EXPECT_EQ(f.cursor(), 10);
    EXPECT_EQ(f.rows().size(), 10u);

    // Resumes from the stored cursor 10 and needs just two more pages.
    const auto rest = f.sync();
    ASSERT_TRUE(rest.ok()) << rest.error().chain();
    EXPECT_TRUE(rest.value());
    EXPECT_EQ(f.cursor(), 12);
    EXPECT_EQ(f.rows().size(), 12u);
}

TEST(SyncWithdrawals, AReplayWithAHigherSeqKeepsOneRow) {
    Fixture f;
    f.server.add_withdrawal_with_seq("id1", "fp1", 1);
    ASSERT_TRUE(f.sync().ok());
    // The same id and fingerprint return under seq 7. The stored row takes the new number instead
    // of gaining a twin, and the unused numbers 2 to 6 do not count as skipped records.
    f.server.add_withdrawal_with_seq("id1", "fp1", 7);
    ASSERT_TRUE(f.sync().ok());
    EXPECT_EQ(f.rows(), (std::vector<Withdrawal>{{"id1", "fp1", 7}}));
    EXPECT_EQ(f.cursor(), 7);
}

// Pages answered after the cursor stands at 3 with three rows stored.
TEST(SyncWithdrawals, ABadPageWritesNothing) {
    // Valid by itself, since 4 is above the cursor 3. The cases below make it wrong through the
    // next_after around it.
    const std::string ok_item = R"({"id":"x","fingerprint":"f","seq":4})";
    // The numbers 4 to 204 make 201 items, one more than the 200 asked for. Ids are distinct and
    // seqs rise, so the count is the one thing wrong with the page.
    const std::string many_items = [] {
        std::string items;
        for (int i = 4; i <= 204; ++i)
            items += std::string(items.empty() ? "" : ",") + R"({"id":"x)" + std::to_string(i) + R"(","fingerprint":"f","seq":)" +
                     std::to_string(i) + "}";
        return R"({"items":[)" + items + R"(],"next_after":204,"has_more":false})";
    }();
    const std::string padded_too_large = [&] {
        std::string body = R"({"items":[],"next_after":3,"has_more":false})";
        // JSON allows trailing spaces, so this would be a valid empty page if its length, one byte
        // over the limit, were not checked.
        return body + repeat(' ', kWithdrawalBodyLimit + 1 - body.size());
    }();
    struct Case {
        std::string name;
        std::string body;
        std::string message;
    };
    // Shape errors come first, then size, range, records and progress. With the cursor at 3,
    // next_after has to equal the last item's seq, or stay 3 when there are no items: item 4 with
    // next_after 3 is a bad record, with next_after 5 a skipped one. An empty page that stays at 3
    // is fine unless it promises more, which would have the sync ask the same question forever.
    // The value 3.0 is refused although it equals 3, and 9223372036854775808 is one more than a
    // signed 64-bit integer holds.
    const std::vector<Case> cases = {
        {"not json", "items", kInvalid},
        {"missing has_more", R"({"items":[],"next_after":3})", kInvalid},
        {"missing next_after", R"({"items":[],"has_more":false})", kInvalid},
        {"item without fingerprint", R"({"items":[{"id":"x","seq":4}],"next_after":4,"has_more":false})", kInvalid},
        {"next_after as text", R"({"items":[],"next_after":"3","has_more":false})", kInvalid},
        {"next_after as fraction", R"({"items":[],"next_after":3.0,"has_more":false})", kInvalid},
        {"next_after beyond i64", R"({"items":[],"next_after":9223372036854775808,"has_more":false})", kInvalid},
        {"has_more as number", R"({"items":[],"next_after":3,"has_more":0})", kInvalid},
        {"has_more null", R"({"items":[],"next_after":3,"has_more":null})", kInvalid},
        {"items as object", R"({"items":{},"next_after":3,"has_more":false})", kInvalid},
        {"id as number", R"({"items":[{"id":1,"fingerprint":"f","seq":4}],"next_after":4,"has_more":false})", kInvalid},
        {"page as text", R"("page")", kInvalid},
        {"trailing text", R"({"items":[],"next_after":3,"has_more":false} x)", kInvalid},
        {"two pages", R"({"items":[],"next_after":3,"has_more":false}{})", kInvalid},
        {"duplicate key", R"({"items":[],"next_after":3,"next_after":3,"has_more":false})", kInvalid},
        {"too large", padded_too_large, kTooLarge},
        {"201 items", many_items, kOutOfRange},
        {"next_after below the cursor", R"({"items":[],"next_after":2,"has_more":false})", kOutOfRange},
        {"item at the cursor", R"({"items":[{"id":"x","fingerprint":"f","seq":3}],"next_after":3,"has_more":false})",
         kBadRecord},
        {"items going backward",
         R"({"items":[{"id":"x","fingerprint":"f","seq":5},{"id":"y","fingerprint":"g","seq":4}],"next_after":5,"has_more":false})",
         kBadRecord},
        {"repeated seq",
         R"({"items":[{"id":"x","fingerprint":"f","seq":4},{"id":"y","fingerprint":"g","seq":4}],"next_after":4,"has_more":false})",
         kBadRecord},
        {"item beyond next_after", R"({"items":[)" + ok_item + R"(],"next_after":3,"has_more":false})", kBadRecord},
        {"seq beyond next_after",
         R"({"items":[{"id":"x","fingerprint":"f","seq":5},{"id":"y","fingerprint":"g","seq":6}],"next_after":5,"has_more":false})",
         kBadRecord},
        {"empty id", R"({"items":[{"id":"","fingerprint":"f","seq":4}],"next_after":4,"has_more":false})", kBadRecord},
        {"1025-byte id",
         R"({"items":[{"id":")" + repeat('i', 1025) + R"(","fingerprint":"f","seq":4}],"next_after":4,"has_more":false})",
         kBadRecord},
        {"empty fingerprint", R"({"items":[{"id":"x","fingerprint":"","seq":4}],"next_after":4,"has_more":false})",
         kBadRecord},
        {"129-byte fingerprint",
         R"({"items":[{"id":"x","fingerprint":")" + repeat('f', 129) + R"(","seq":4}],"next_after":4,"has_more":false})",
         kBadRecord},
        {"next_after past the last item", R"({"items":[)" + ok_item + R"(],"next_after":5,"has_more":false})", kSkipped},
        {"empty page moving the cursor", R"({"items":[],"next_after":9,"has_more":false})", kSkipped},
        {"more promised, nothing given", R"({"items":[],"next_after":3,"has_more":true})", kStalled},
    };

    // One fixture serves all the cases. This works because a refused page changes nothing, so each
    // case finds the cursor at 3 again.
    Fixture f;
    for (int i = 1; i <= 3; ++i) f.server.add_withdrawal("id" + std::to_string(i), "fp" + std::to_string(i));
    ASSERT_TRUE(f.sync().ok());
    const auto rows = f.rows();
    ASSERT_EQ(f.cursor(), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad page is given once. If the sync asked again after refusing it, the server's own
        // empty page would make the call succeed and the case fail.
        f.answer_once(c.body);
        expect_failure(f.sync(), c.message);
        EXPECT_EQ(f.cursor(), 3);
        EXPECT_EQ(f.rows(), rows);
    }
}

TEST(SyncWithdrawals, AcceptsEveryWellFormedShape) {
    // The longest accepted values; the refused cases use 1025 and 129 bytes.
    const std::string id_1024 = repeat('i', 1024);
    const std::string fp_128 = repeat('f', 128);
    const std::string exactly_at_limit = [] {
        std::string body = R"({"items":[{"id":"x","fingerprint":"f","seq":4}],"next_after":4,"has_more":false})";
        // The 4 stands for the four whitespace characters in front, so the body comes to exactly
        // the limit. Whitespace before and after the page is accepted and counts towards its size.
        return " \t\r\n" + body + repeat(' ', kWithdrawalBodyLimit - 4 - body.size());
    }();
    struct Case {
        std::string name;
        std::string body;
        Withdrawal stored;
    };
    // Unknown keys are skipped even when repeated, as "v" is here, whereas a repeated next_after
    // is refused. The array form goes by position: items, next_after, has_more, and within an item
    // id, fingerprint, seq.
    const std::vector<Case> cases = {
        {"other keys ignored",
         R"({"v":{"deep":[1]},"items":[{"note":null,"id":"x","fingerprint":"f","seq":4,"seq2":"?"}],"has_more":false,"next_after":4,"v":2})",
         {"x", "f", 4}},
        {"array forms", R"([[["x","f",4]],4,false])", {"x", "f", 4}},
        {"longest id and fingerprint",
         R"({"items":[{"id":")" + id_1024 + R"(","fingerprint":")" + fp_128 + R"(","seq":4}],"next_after":4,"has_more":false})",
         {id_1024, fp_128, 4}},
        {"body at the size limit", exactly_at_limit, {"x", "f", 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a new store: an accepted page moves the cursor to 4, and the next
        // page's seq 4 would then no longer lie above it.
        Fixture f;
        f.answer_once(c.body);
        const auto synced = f.sync();
        ASSERT_TRUE(synced.ok()) << synced.error().chain();
        EXPECT_TRUE(synced.value());
        EXPECT_EQ(f.rows(), std::vector<Withdrawal>{c.stored});
        EXPECT_EQ(f.cursor(), 4);
    }
}

TEST(SyncWithdrawals, ErrorStatusesGoThroughTheStatusTexts) {
    struct Case {
        int status;
        std::string message;
    };
    // 404 is absent because it is not an error here. 405 and 500 share the general text, while the
    // other codes have texts that tell the user what to do.
    const std::vector<Case> cases = {
        {301, "服务端要求重定向，已停止；请填写最终 HTTPS 地址"},
        {400, "服务端拒绝了记录，请检查服务端版本和输入格式；本机记录已保留"},
        {401, "个人采集密钥无效、已重置或账号已停用，请更新本人密钥"},
        {403, "个人采集密钥无效、已重置或账号已停用，请更新本人密钥"},
        {426, "服务端要求升级采集器，请在软件更新中检查并安装新版；本机记录已保留"},
        {429, "服务端正在限流，请稍后重试"},
        {405, "服务端暂时无法处理请求，本机记录已保留"},
        {500, "服务端暂时无法处理请求，本机记录已保留"},
    };
    Fixture f;
    // Gives the server something to deliver, so the empty rows below show that the error answer
    // stored nothing, not that there was nothing to store.
    f.server.add_withdrawal("id1", "fp1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The Location header goes out with every status, and the 301 case expects the sync to
        // stop with an error instead of following it.
        f.server.inject("GET", kPath, {.status = c.status, .headers = {{"Location", "https://elsewhere.example/"}}});
        expect_failure(f.sync(), c.message);
        EXPECT_EQ(f.cursor(), std::nullopt);
        EXPECT_TRUE(f.rows().empty());
    }
}

TEST(SyncWithdrawals, NoAnswerAndACutBody) {
    Fixture f;
    // Two drops are queued so that a repeated request would fail as well, instead of reaching the
    // server's normal answer.
    f.server.inject("GET", kPath, {.close_without_answer = true, .times = 2});
    expect_failure(f.sync(), kNoAnswer);
    EXPECT_EQ(f.cursor(), std::nullopt);

    // A body cut short, which a well-behaved server never sends.
    test::ScriptedHttpServer cut;
    // The header promises 100 bytes and 10 arrive. The short length has to be noticed before
    // parsing, or the text would be reported as an invalid page instead of an incomplete one.
    cut.add({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"items\":[", {}, true});
    // Built by hand because the fixture's sync() always talks to the fixture's own server; the
    // store is still the fixture's.
    auto client = build_server_client(settings_for(cut.base_url()));
    ASSERT_TRUE(client.ok()) << client.error().chain();
    expect_failure(sync_withdrawals(*f.store, client.value(), kIdentity), kIncomplete);
    EXPECT_EQ(f.cursor(), std::nullopt);
}

TEST(WithdrawalQuery, IsTheCursorInDecimalAndTheFixedLimit) {
    EXPECT_EQ(withdrawal_query(0), "after=0&limit=200");
    // The largest signed 64-bit value must come out digit for digit, with no sign, grouping or
    // exponent.
    EXPECT_EQ(withdrawal_query(9223372036854775807), "after=9223372036854775807&limit=200");
}

}  // namespace
}  // namespace qm
