#include "service/scan_and_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server_client.h"
#include "store/store.h"
#include "support/held_write_lock.h"
#include "support/sync_fixture.h"

namespace qm {
namespace {

using test::at_ms;
using test::CollectionServer;
using test::kHourMs;
using test::kNowMs;

using Warnings = std::vector<std::string>;

class ScanAndSync : public test::SyncFixture {
protected:
    Result<ScanSummary> sync(std::int64_t at = kNowMs) { return run_scan_and_sync(service, at_ms(at), options()); }
    std::string identity() { return meta_get(archive.store(), "server_identity").value().value_or(""); }
};

// Without a usable key nothing reaches the server; a key the client refuses becomes one warning.
struct KeyCase {
    std::string key;
    Warnings warnings;
    std::string status;
};

class ScanAndSyncKey : public ScanAndSync, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ScanAndSyncKey, ScansLocallyAndTellsTheServerNothing) {
    session({{"first prompt", ts(-2)}, {"second prompt", ts(-1)}});
    settings().collector_token = GetParam().key;
    save();
    auto summary = sync();
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(summary->added, 2u);
    EXPECT_EQ(summary->warnings, GetParam().warnings);
    EXPECT_EQ(service.status_text(), GetParam().status);
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScanAndSyncKey,
    ::testing::Values(KeyCase{"", {}, "扫描完成，新增 2 条，净化 0 条"},
                      KeyCase{"qmk bad\tkey", {"撤回状态尚未同步：采集密钥包含无效字符"},
                              "扫描完成，新增 2 条，净化 0 条；1 条提示需查看"}));

TEST_F(ScanAndSync, ServerFailuresBecomeOneWarningAndOnlyMetadataFollowsWithdrawals) {
    session({{"uploaded prompt", ts(-1)}});
    save();
    ASSERT_TRUE(sync().ok());
    // The prompt counts as uploaded under the account, so the metadata sync has a row to send.
    const std::string fp = archive.rows("SELECT fingerprint FROM prompts");
    const std::string id = archive.rows("SELECT id FROM prompts");
    archive.exec("INSERT INTO server_origins VALUES('" + identity() + "','" + fp + "','" + id + "','" + fp + "')");
    archive.exec("INSERT INTO server_receipts VALUES('" + identity() + "','" + fp + "','" + id + "','t')");

    struct Case {
        const char* what;
        std::string method, path;
        CollectionServer::Fault fault;
        bool withdrawals_offered;
        std::string warning;
        std::size_t metadata_batches;  // in all so far
    } cases[] = {
        {"identity refused", "POST", "api/collector/catalog", {.status = 500}, true,
         "撤回状态尚未同步：服务端暂时无法处理请求，本机记录已保留", 0},
        {"withdrawals dropped", "GET", "api/collector/withdrawals", {.close_without_answer = true, .times = 2}, true,
         "撤回状态尚未同步：撤回状态尚未同步，请检查网络；本机采集仍可使用", 0},
        {"metadata half confirmed", "POST", "api/collector/metadata", {.body = R"({"ok":true,"updated":0})"}, true,
         "已收录记录的来源类型尚未同步：服务端未完整确认来源类型，未标记成功", 1},
        {"no withdrawal sync", "GET", "api/collector/other", {}, false,
         "撤回状态尚未同步：服务端暂不支持撤回同步，已继续本机采集", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clear_faults();
        server.inject(c.method, c.path, c.fault);
        server.set_withdrawals_offered(c.withdrawals_offered);
        auto summary = sync();
        ASSERT_TRUE(summary.ok()) << summary.error().chain();
        EXPECT_EQ(summary->warnings, Warnings{c.warning});
        EXPECT_EQ(service.status_text(), "扫描完成，新增 0 条，净化 0 条；1 条提示需查看");
        EXPECT_EQ(server.metadata_batches().size(), c.metadata_batches);
    }
    // The metadata confirmed while withdrawals were unavailable is not sent again.
    EXPECT_EQ(archive.rows("SELECT remote_id,tracking_kind FROM server_metadata_receipts"), id + "|project");
}

// Binding that moves the collection windows to an older start of the same account scans again,
// and the summary holds both scans; binding that moves nothing scans once.
class ScanAndSyncBinding : public ScanAndSync, public ::testing::WithParamInterface<bool> {};

TEST_P(ScanAndSyncBinding, ScansAgainOnlyWhenTheScopeMoved) {
    const bool new_key = GetParam();
    const std::int64_t first_run = kNowMs - 24 * kHourMs;
    save();
    ASSERT_TRUE(sync(first_run).ok());  // the account's windows start 48 hours before the first run
    session({{"old prompt", ts(-64)}, {"recent prompt", ts(-4)}});
    if (new_key) {
        server.set_collector_key("qmk_second_key");
        settings().collector_token = "qmk_second_key";
        save();
    }
    auto summary = sync();
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_EQ(summary->warnings, Warnings{});
    // A new key starts its own window 48 hours back, which only holds the recent prompt; binding
    // then finds the account's older start and the second scan adds the old one.
    EXPECT_EQ(summary->files, new_key ? 2u : 1u);
    EXPECT_EQ(summary->added, 2u);
    EXPECT_EQ(summary->skipped, new_key ? 1u : 0u);
    EXPECT_EQ(service.status_text(), "扫描完成，新增 2 条，净化 0 条");
    EXPECT_EQ(archive.rows("SELECT count(*) FROM prompts"), "2");
    // The list state is kept for the identity binding found, so the page's next list finds it current.
    EXPECT_EQ(archive.rows("SELECT identity FROM visible_status_state"), identity());
    EXPECT_EQ(archive.rows("SELECT count(*) FROM visible_changes"), "0");
}

INSTANTIATE_TEST_SUITE_P(Keys, ScanAndSyncBinding, ::testing::Bool());

// Another program writing to the archive at the same moment holds the scan up; it does not fail it.
TEST_F(ScanAndSync, AScanWaitsWhileAnotherConnectionWrites) {
    session({{"first prompt", ts(-2)}});
    save();
    test::HeldWriteLock other(archive.dir() / "quillmarsh.sqlite");
    auto summary = sync();
    ASSERT_TRUE(summary.ok()) << summary.error().chain();
    EXPECT_TRUE(other.released());
    EXPECT_EQ(summary->added, 1u);
    EXPECT_EQ(summary->warnings, Warnings{});
}

TEST_F(ScanAndSync, ScanNowIsRefusedWhileAnotherJobRuns) {
    session({{"a prompt", ts(-1)}});
    save();
    service.set_status_text("earlier");
    {
        auto guard = service.try_begin_busy();
        ASSERT_TRUE(guard.ok());
        auto refused = scan_now(service, at_ms(kNowMs), options());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), kBusyText);
        EXPECT_EQ(service.status_text(), "earlier");
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(archive.rows("SELECT count(*) FROM prompts"), "0");
    }
    auto done = scan_now(service, at_ms(kNowMs), options());
    ASSERT_TRUE(done.ok()) << done.error().chain();
    EXPECT_EQ(done->added, 1u);
    EXPECT_FALSE(service.is_busy());
}

TEST(ScanStatusText, CountsAndTheWarningCountOnlyWhenThereAreWarnings) {
    ScanSummary s;
    s.added = 3;
    s.sanitized = 1;
    EXPECT_EQ(scan_status_text(s), "扫描完成，新增 3 条，净化 1 条");
    s.warnings = {"a", "b"};
    EXPECT_EQ(scan_status_text(s), "扫描完成，新增 3 条，净化 1 条；2 条提示需查看");
}

}  // namespace
}  // namespace qm
