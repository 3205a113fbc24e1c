#include "scheduler/scheduler_jobs.h"

#include <gtest/gtest.h>

#include "support/sync_fixture.h"

namespace qm {
namespace {

using test::at_ms;
using test::kNowMs;

class SchedulerJobsTest : public test::SyncFixture {};

// The whole road by itself: a pass scans the Codex folder, uploads what it found, and the next
// pass inside the intervals leaves everything alone.
TEST_F(SchedulerJobsTest, FirstPassUploadsWhatTheScanFound) {
    session({{"first prompt", ts(-2)}, {"second prompt", ts(-1)}});
    save();
    int after = 0;
    SchedulerJobs jobs = product_scheduler_jobs([&] { ++after; }, options());
    std::int64_t clock = kNowMs;
    jobs.clock = [&] { return at_ms(clock); };

    scheduler_pass(service, jobs);
    ASSERT_EQ(server.stored_prompts().size(), 2u) << service.status_text();
    EXPECT_EQ(archive.rows("SELECT status,count FROM runs"), "uploaded|2");
    EXPECT_FALSE(service.is_busy());

    clock += 60'000;
    const auto requests = server.requests().size();
    scheduler_pass(service, jobs);
    EXPECT_EQ(server.requests().size(), requests);  // nothing due: no scan, no upload
    EXPECT_EQ(server.stored_prompts().size(), 2u);
}

TEST_F(SchedulerJobsTest, AFailedRunBecomesTheRetryText) {
    session({{"a prompt", ts(-1)}});
    save();
    server.inject("POST", "api/collector/prompts", {.status = 500});
    SchedulerJobs jobs = product_scheduler_jobs([] {}, options());
    jobs.clock = [] { return at_ms(kNowMs); };
    scheduler_pass(service, jobs);
    EXPECT_EQ(service.status_text(), "同步未全部确认，待上传内容已保留，5 分钟后自动重试");
    EXPECT_EQ(server.stored_prompts().size(), 0u);
}

}  // namespace
}  // namespace qm
