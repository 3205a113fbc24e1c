#pragma once
// Archives of 10 000, 100 000 and 300 000 prompts, each made by a first scan of a generated Codex
// folder (100 prompts a file over 20 projects, twin lines as Codex writes them, one prompt of
// 1 MiB): the scan's time, per prompt and peak memory, then the page's first list calls after it
// through the real dispatcher. Each scan and its calls run in a child process of their own; with
// the bench program of another build given, its child runs beside this one's, on the same folder
// in the same round.

#include <string>
#include <vector>

namespace qm::bench {

inline constexpr const char* kScaleChildFlag = "--scale-child";

struct ScaleOptions {
    std::vector<int> sizes = {10'000, 100'000, 300'000};
    std::string baseline_program;  // empty: this build alone
};

// The child: `--scale-child WORK CODEX PROJECT...`.
int scale_child_main(int argc, char** argv);

// Builds each folder under `work`, measures it, and deletes it again.
void scale_rows(const std::string& work, const ScaleOptions& options);

// Reads `--scale`, `--sizes N,N,...` and `--against PROGRAM` at argv[i]; true when it took one
// (moving i past its value).
bool take_scale_argument(int argc, char** argv, int& i, bool& scale, ScaleOptions& options);

}  // namespace qm::bench
