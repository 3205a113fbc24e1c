#pragma once
// A task launcher for tests: every task gets a thread of its own, and the test can wait until all
// of them (and the tasks they start in turn) have ended, or hold new tasks back and let them run
// later, to change the world between a start and its task.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "updates/update_app.h"

namespace qm::test {

class TaskThreads {
public:
    TaskThreads() = default;
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;
    ~TaskThreads() {
        release();
        wait();
    }

    TaskLauncher launcher() {
        return [this](std::function<void()> task) -> Status {
            std::lock_guard lock(mutex_);
            ++launched_;
            if (holding_) held_.push_back(std::move(task));
            else running_.emplace_back(std::move(task));
            return ok();
        };
    }

    // Tasks launched from now on wait for release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        for (auto& task : held_) running_.emplace_back(std::move(task));
        held_.clear();
    }
    // Joins every started task, including those started meanwhile by the tasks themselves.
    void wait() {
        for (;;) {
            std::thread next;
            {
                std::lock_guard lock(mutex_);
                if (running_.empty()) return;
                next = std::move(running_.front());
                running_.pop_front();
            }
            next.join();
        }
    }
    int launched() const {
        std::lock_guard lock(mutex_);
        return launched_;
    }

private:
    mutable std::mutex mutex_;
    bool holding_ = false;
    int launched_ = 0;
    std::deque<std::function<void()>> held_;
    std::deque<std::thread> running_;
};

}  // namespace qm::test
