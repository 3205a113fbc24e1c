/*
 * Starts the worker program, kills it at a random moment or lets it finish, and counts both
 * outcomes. Runs that end by themselves reset the window from which later delays are drawn; a
 * landed kill leaves it alone.
 */
#include "kill_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "support/run_program.h"
#include "support/temp_dir.h"

#ifndef QM_CRASH_WORKER
#error "QM_CRASH_WORKER is the path of the crash worker program"
#endif

namespace qm::test {

using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

int wanted_kills(int fallback) {
    const char* text = std::getenv("QM_CRASH_KILLS");
    // atoi gives 0 for text that is no number, so such a value, 0 or a negative one selects the
    // fallback.
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

// random_ is built from seed_, so seed_ must stay declared before it in the class.
KillLoop::KillLoop(std::filesystem::path log, microseconds window)
    : log_(std::move(log)), window_(window), seed_(std::random_device{}()), random_(seed_) {}

namespace {

std::vector<std::string> worker_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QM_CRASH_WORKER};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

bool KillLoop::run_killed(const std::vector<std::string>& args) {
    const auto argv = worker_argv(args);
    // Both bounds are included; the default window of zero means a kill right after the start.
    const microseconds delay(std::uniform_int_distribution<std::int64_t>(0, window_.count())(random_));
    const auto started = Clock::now();
    const pid_t pid = start_program(argv, log_);
    if (pid < 0) {
        ADD_FAILURE() << "the crash worker does not start";
        return false;
    }
    // Until the moment comes, look every so often whether the run has ended by itself.
    const auto deadline = started + delay;
    int status = 0;
    pid_t ended = 0;
    // waitpid returns 0 while the child still runs. It is asked before the clock, so even a zero
    // delay polls once.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(microseconds(200));
    }
    if (ended == 0) {
        // The child may end just before the signal arrives. It has not been reaped yet, so its pid
        // cannot have passed to another process.
        kill(pid, SIGKILL);
        status = wait_program(pid);
    } else if (ended < 0) {
        status = -1;
    }
    const auto took = std::chrono::duration_cast<microseconds>(Clock::now() - started);
    // The exit status decides whether the kill landed, not the fact that a signal was sent.
    // Negative values are kept from the wait macros, which would misread them.
    if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        ++kills_;
        return true;
    }
    ++ended_;
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the crash worker failed:\n" << read_file(log_);
    // Kill later runs within the time a whole run takes now.
    window_ = took + took / 4;
    return false;
}

void KillLoop::run_to_end(const std::vector<std::string>& args) {
    const auto started = Clock::now();
    const int code = run_program(worker_argv(args), log_);
    EXPECT_EQ(code, 0) << "the crash worker failed:\n" << read_file(log_);
    const auto took = std::chrono::duration_cast<microseconds>(Clock::now() - started);
    // A quarter is added, so a run of 400 ms gives a window of 500 ms and some delays outlast the
    // run.
    window_ = took + took / 4;
}

std::string KillLoop::figures() const {
    return std::to_string(kills_) + " kills landed, " + std::to_string(ended_) +
           " runs ended before their kill, seed " + std::to_string(seed_);
}

}  // namespace qm::test
