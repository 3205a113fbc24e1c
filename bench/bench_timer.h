#pragma once
// Repeats a piece of work and reports the median and worst wall-clock time.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qm::bench {

struct Timing {
    double median_ms = 0;
    double worst_ms = 0;
};

Timing time_runs(int runs, const std::function<void()>& work);

// The middle value (the upper one of an even count); `v` is not empty.
double median(std::vector<double> v);

// "name: median X ms, worst Y ms" on standard output.
void print_timing(const std::string& name, const Timing& t);

// Milliseconds on the steady clock since `start`.
inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qm::bench
