#include "desktop/gtk/main_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace qm::gtk {
namespace {

// The loop serves a watched descriptor and work handed over from another thread on its own
// thread; no display is needed.
TEST(GlibEventLoopTest, ServesWatchedDescriptorsAndWorkFromOtherThreads) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    GlibEventLoop loop;
    const std::thread::id loop_thread = std::this_thread::get_id();
    int readable = 0;
    bool ran_on_loop_thread = false;
    loop.watch_readable(fds[0], [&] {
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        ++readable;
        std::thread([&] {
            run_on_main_context([&] {
                ran_on_loop_thread = std::this_thread::get_id() == loop_thread;
                loop.quit();
            });
        }).detach();
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    loop.run();
    EXPECT_EQ(readable, 1);
    EXPECT_TRUE(ran_on_loop_thread);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace qm::gtk
