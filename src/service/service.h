#pragma once
// The one shared object every long job of the program runs through: the archive's path, the busy
// flag that admits one long job at a time, the status text of the last background job, the last
// fetched version-policy text, and the flag that asks the scheduler for a sync.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"

namespace qm {

inline constexpr const char* kBusyText = "正在扫描、上传或安装更新，请稍后重试";

// A text under its own lock; readers get a copy.
template <class T>
class Guarded {
public:
    explicit Guarded(T initial = T()) : value_(std::move(initial)) {}
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// Proof that its holder owns the busy flag; releasing (or destroying) it clears the flag.
class BusyGuard {
public:
    explicit BusyGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    BusyGuard(BusyGuard&& other) noexcept = default;
    BusyGuard& operator=(BusyGuard&&) = delete;
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard() { release(); }
    void release() {
        if (flag_) flag_->store(false, std::memory_order_release);
        flag_.reset();
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class Service {
public:
    explicit Service(std::filesystem::path database_path) : database_path_(std::move(database_path)) {}

    const std::filesystem::path& database_path() const { return database_path_; }

    // Takes the busy flag at once or refuses with kBusyText; nothing waits or queues.
    Result<BusyGuard> try_begin_busy();
    bool is_busy() const { return busy_->load(std::memory_order_acquire); }

    void set_status_text(std::string text) { status_text_.set(std::move(text)); }
    std::string status_text() const { return status_text_.get(); }

    void set_policy_text(std::optional<std::string> text) { policy_text_.set(std::move(text)); }
    std::optional<std::string> policy_text() const { return policy_text_.get(); }

    void request_sync() { sync_requested_.store(true); }
    bool sync_requested() const { return sync_requested_.load(); }
    // Reads and clears the request in one step.
    bool take_sync_request() { return sync_requested_.exchange(false); }

private:
    std::filesystem::path database_path_;
    std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
    Guarded<std::string> status_text_;
    Guarded<std::optional<std::string>> policy_text_;
    std::atomic<bool> sync_requested_{true};
};

}  // namespace qm
