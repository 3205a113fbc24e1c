#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <stdexcept>

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsJobsAndGrowsWhenAJobWaitsForAnother) {
    WorkerPool pool("test-pool", 200ms);
    std::promise<int> inner_done;
    std::promise<int> outer_done;
    ASSERT_TRUE(pool.spawn([&] {
                        std::promise<int> inner;
                        auto f = inner.get_future();
                        ASSERT_TRUE(pool.spawn([&] { inner.set_value(7); }).ok());
                        // Waits on a job it started: the pool must use another thread for it.
                        outer_done.set_value(f.get() + 1);
                    }).ok());
    auto f = outer_done.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), 8);
}

TEST(WorkerPool, AThrowingJobRunsItsBrokeOffPathAndThePoolGoesOn) {
    WorkerPool pool("test-pool", 50ms);
    std::promise<void> broke;
    ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("boom"); }, [&] { broke.set_value(); }).ok());
    EXPECT_EQ(broke.get_future().wait_for(5s), std::future_status::ready);

    // Idle threads end after their timeout; later jobs still run.
    std::this_thread::sleep_for(150ms);
    std::atomic<int> count{0};
    std::promise<void> all;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pool.spawn([&] {
                            if (++count == 20) all.set_value();
                        }).ok());
    EXPECT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
}

// A job that drops the last reference to its pool goes on and ends.
TEST(WorkerPool, AJobMayDropTheLastReferenceToItsPool) {
    auto pool = std::make_shared<WorkerPool>("test-pool", 50ms);
    std::promise<void> released, done;
    ASSERT_TRUE(pool->spawn([held = pool, let_go = released.get_future().share(), &done]() mutable {
                        let_go.wait();
                        held.reset();  // the last one: the pool ends on its own thread
                        done.set_value();
                    }).ok());
    pool.reset();
    released.set_value();
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace qm::platform
