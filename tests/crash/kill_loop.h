#pragma once
// Runs the crash worker again and again, each run killed with SIGKILL at a random moment, and
// keeps the figures. The moment is drawn uniformly from a window that follows how long a run that
// was not killed took, so kills spread over the whole of a run (its start-up included) however
// long the runs are on this machine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace qm::test {

// The number of kills a crash test makes: QM_CRASH_KILLS when set (the long driver), else `fallback`.
int wanted_kills(int fallback);

class KillLoop {
public:
    // `log` receives each run's output; `window` is where the first kill moments are drawn from.
    explicit KillLoop(std::filesystem::path log, std::chrono::microseconds window = {});

    // One run with `args` (the worker's own arguments), killed after a random delay unless it ended
    // first; a run that ended by itself must have succeeded (else a test failure showing its log).
    // Returns whether the kill landed.
    bool run_killed(const std::vector<std::string>& args);
    // One run to its end, which must be a success; how long it took becomes the kill window.
    void run_to_end(const std::vector<std::string>& args);

    std::mt19937& random() { return random_; }
    std::uint32_t seed() const { return seed_; }
    int kills() const { return kills_; }
    int ended() const { return ended_; }  // runs that ended before their kill
    std::string figures() const;

private:

    std::filesystem::path log_;
    std::chrono::microseconds window_;
    std::uint32_t seed_;
    std::mt19937 random_;
    int kills_ = 0;
    int ended_ = 0;
};

}  // namespace qm::test
