#include "platform/worker_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace qm::platform {

struct WorkerPool::State {
    std::string name;
    std::chrono::milliseconds idle_timeout;
    std::mutex mutex;
    std::condition_variable wake;      // a job is queued, or the pool stops
    std::condition_variable all_gone;  // the last thread has ended
    std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs;
    int threads = 0;
    int idle = 0;
    bool stopping = false;
};

namespace {

// The pool whose job this thread is running, if any.
thread_local const WorkerPool::State* running_for = nullptr;

void run_guarded(std::function<void()>& job, std::function<void()>& broke_off) {
    try {
        job();
    } catch (...) {
        if (broke_off) {
            try {
                broke_off();
            } catch (...) {
            }
        }
    }
}

void worker_loop(const std::shared_ptr<WorkerPool::State>& state) {
    // Linux keeps 15 bytes of a thread name; a name that cannot be set is no failure.
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    running_for = state.get();
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->jobs.empty()) {
            if (state->stopping) break;
            ++state->idle;
            bool woke = state->wake.wait_for(lock, state->idle_timeout,
                                             [&] { return !state->jobs.empty() || state->stopping; });
            --state->idle;
            if (!woke) break;
            continue;
        }
        auto [job, broke_off] = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        run_guarded(job, broke_off);
        job = nullptr;
        broke_off = nullptr;
        lock.lock();
    }
    if (--state->threads == 0) state->all_gone.notify_all();
}

}  // namespace

WorkerPool::WorkerPool(std::string thread_name, std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(thread_name);
    state_->idle_timeout = idle_timeout;
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    // Dropped by one of its own jobs, the pool cannot wait for the thread doing it: its threads
    // finish the queued jobs and end by themselves.
    if (running_for == state_.get()) return;
    state_->all_gone.wait(lock, [&] { return state_->threads == 0; });
}

Status WorkerPool::spawn(std::function<void()> job, std::function<void()> broke_off) {
    std::unique_lock lock(state_->mutex);
    // Each idle thread takes one queued job; start a thread for every job beyond them.
    bool needs_thread = state_->idle <= static_cast<int>(state_->jobs.size());
    state_->jobs.emplace_back(std::move(job), std::move(broke_off));
    if (!needs_thread) {
        state_->wake.notify_one();
        return ok();
    }
    try {
        std::thread(worker_loop, state_).detach();
        ++state_->threads;
    } catch (const std::system_error& e) {
        state_->jobs.pop_back();
        return Error::wrap("无法启动后台任务", Error(e.what()));
    }
    return ok();
}

}  // namespace qm::platform
