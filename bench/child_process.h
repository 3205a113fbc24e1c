#pragma once
// Runs a program (no shell) with its standard output read back, and what it cost.

#include <cstdint>
#include <string>
#include <vector>

namespace qm::bench {

struct Spawned {
    std::string out;
    long max_rss_kb = 0;
    double wall_ms = 0;
    std::uint64_t out_lines = 0;
};

// `count_only` counts the output's lines instead of keeping it. A failure to start or a non-zero
// exit ends the benchmark.
Spawned spawn(const std::vector<std::string>& args, bool count_only);

}  // namespace qm::bench
