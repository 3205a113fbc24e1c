#pragma once
// The blocking worker pool: background jobs (commands, tray actions, update tasks) run on its
// threads. It grows by one thread whenever no idle thread can take a job, so a job that waits for
// another job it started never waits on the thread it occupies; idle threads end after a while.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace qm::platform {

class WorkerPool {
public:
    explicit WorkerPool(std::string thread_name = "quillmarsh-pool",
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    // Waits for the jobs that run to end (the program itself never destroys its pool); in one of its
    // own jobs, it waits for none.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a pool thread and returns at once. A job that throws has "broken off":
    // `broke_off` then runs on that thread instead of the rest of the job. An error when no thread
    // could take the job (the job then never runs, and neither does `broke_off`).
    Status spawn(std::function<void()> job, std::function<void()> broke_off = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qm::platform
