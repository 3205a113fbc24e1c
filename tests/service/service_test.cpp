/*
 * Exercises the state that jobs share through one Service: a busy flag owned by at most one
 * BusyGuard, a status text, an optional policy text and a sync request. The flag is taken without
 * waiting and given back when its guard is released or destroyed, while the sync request is read
 * and cleared in one call.
 */
#include "service/service.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qm {
namespace {

TEST(Service, BusyFlagAdmitsOneJobAndRefusesTheRestAtOnce) {
    Service service("/data/quillmarsh.sqlite");
    EXPECT_EQ(service.database_path(), "/data/quillmarsh.sqlite");
    {
        auto guard = service.try_begin_busy();
        ASSERT_TRUE(guard.ok());
        EXPECT_TRUE(service.is_busy());
        auto second = service.try_begin_busy();
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().message(), "正在扫描、上传或安装更新，请稍后重试");
        // Moving the guard hands over ownership of the flag, so the flag stays set until the block
        // ends and frees it once.
        BusyGuard moved = std::move(guard).value();
        EXPECT_TRUE(service.is_busy());
    }
    EXPECT_FALSE(service.is_busy());
    auto again = service.try_begin_busy();
    ASSERT_TRUE(again.ok());
    again->release();
    EXPECT_FALSE(service.is_busy());

    // Of many racing jobs exactly one gets the flag.
    std::atomic<int> admitted{0};
    std::vector<std::thread> jobs;
    // The winning guard outlives its thread. If it died there, a later thread could also be
    // admitted and the count could exceed 1.
    std::vector<std::optional<BusyGuard>> held(16);
    for (int i = 0; i < 16; ++i) {
        jobs.emplace_back([&, i] {
            auto g = service.try_begin_busy();
            if (g.ok()) {
                ++admitted;
                held[i].emplace(std::move(g).value());
            }
        });
    }
    for (auto& t : jobs) t.join();
    EXPECT_EQ(admitted.load(), 1);
}

TEST(Service, StatusPolicyAndSyncRequest) {
    Service service("db");
    EXPECT_EQ(service.status_text(), "");
    service.set_status_text("扫描完成");
    EXPECT_EQ(service.status_text(), "扫描完成");
    EXPECT_EQ(service.policy_text(), std::nullopt);
    service.set_policy_text("{}");
    EXPECT_EQ(service.policy_text(), "{}");
    EXPECT_TRUE(service.sync_requested());
    EXPECT_TRUE(service.take_sync_request());
    EXPECT_FALSE(service.take_sync_request());
    service.request_sync();
    EXPECT_TRUE(service.sync_requested());
}

}  // namespace
}  // namespace qm
