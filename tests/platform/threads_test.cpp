/*
 * Starts threads with a given name or stack size and compares them with what the system reports
 * from inside. The first helper waits for its body, so captured variables can be read right after
 * it returns; the detached one does not, so its result passes through a mutex and a condition
 * variable.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace qm::platform {
namespace {

// Linux names take at most 16 bytes with the ending zero, so this buffer cannot be what cuts one.
std::string this_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(ThreadsTest, BigStackThreadRunsWithItsStackAndNameAndIsWaitedFor) {
    std::size_t stack = 0;
    std::string name;
    Status ran = run_on_thread_with_stack(std::size_t{8} << 20, "qm-app-context", [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        name = this_thread_name();
    });
    ASSERT_TRUE(ran.ok());
    // 8 << 20 is 8388608 bytes; a larger stack is accepted too.
    EXPECT_GE(stack, std::size_t{8} << 20);
    EXPECT_EQ(name, "qm-app-context");
}

TEST(ThreadsTest, ImpossibleStackIsAnErrorAndTheBodyNeverRuns) {
    bool ran = false;
    Status started = run_on_thread_with_stack(1, "tiny", [&] { ran = true; });
    EXPECT_FALSE(started.ok());
    EXPECT_FALSE(ran);
}

TEST(ThreadsTest, DetachedThreadNameIsCutToFifteenBytes) {
    std::mutex mutex;
    std::condition_variable done;
    std::string name;
    ASSERT_TRUE(start_detached_thread("quillmarsh-schedule", [&] {
                    std::lock_guard lock(mutex);
                    name = this_thread_name();
                    done.notify_one();
                }).ok());
    std::unique_lock lock(mutex);
    // Testing the name covers a thread that finished before the wait began, as well as spurious
    // wake-ups.
    done.wait(lock, [&] { return !name.empty(); });
    // The first 15 of 19 bytes.
    EXPECT_EQ(name, "quillmarsh-sche");
}

}  // namespace
}  // namespace qm::platform
