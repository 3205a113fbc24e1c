#pragma once
// Another connection holding a database's write lock for a while, as a second program (or another
// thread of this one) writing at the same moment does.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::test {

class HeldWriteLock {
public:
    // Returns once the lock is held; a thread of its own commits after `hold`, well inside the
    // archive's busy timeout of 5 s.
    explicit HeldWriteLock(const std::filesystem::path& database,
                           std::chrono::milliseconds hold = std::chrono::milliseconds(1000));
    // Waits for the release.
    ~HeldWriteLock();
    HeldWriteLock(const HeldWriteLock&) = delete;
    HeldWriteLock& operator=(const HeldWriteLock&) = delete;

    // Whether the lock has been given up: an operation that found it held and waited sees true.
    bool released() const { return released_.load(); }

private:
    std::atomic<bool> released_{false};
    std::thread holder_;
};

}  // namespace qm::test
