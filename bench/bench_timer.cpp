/*
 * Times a piece of work over repeated runs, each on its own clock reading, and reduces the times
 * to the middle and the longest one for printing.
 */
#include "bench_timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace qm::bench {

Timing time_runs(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Needs runs of at least 1, since an empty vector has no middle or largest element.
    return {median(ms), *std::max_element(ms.begin(), ms.end())};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print_timing(const std::string& name, const Timing& t) {
    std::printf("%-44s median %9.3f ms   worst %9.3f ms\n", name.c_str(), t.median_ms, t.worst_ms);
}

}  // namespace qm::bench
