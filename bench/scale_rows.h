#pragma once
// Archives of 10 000, 100 000 and 300 000 prompts, each made by a first scan of a generated Codex
// folder (100 prompts a file over 20 projects, twin lines as Codex writes them, one prompt of
// 1 MiB): the scan's time, per prompt and peak memory, then the page's first list calls after it
// through the real dispatcher. Each scan and its calls run in a child process of their own; with
// the bench program of another build given, its child runs beside this one's, on the same folder
// in the same round.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm::bench {

inline constexpr const char* kScaleChildFlag = "--scale-child";

struct ScaleOptions {
    std::vector<int> sizes = {10'000, 100'000, 300'000};
    std::string baseline_program;  // empty: this build alone
    int rounds = 1;                // each through every size, the builds taking turns; medians shown
};

// An instant as Codex writes it: "2025-01-06T09:00:00", or with ".000Z" when `millis`.
std::string stamp(std::int64_t epoch_s, bool millis);
// One figure printed with `format`.
std::string fmt(const char* format, double value);
// A row of a figure for the baseline and for this build, its name `width` wide.
void paired_row(const std::string& what, const std::string& before, const std::string& after, int width);

// The generated Codex folder: each prompt as Codex writes it, the response item and the event,
// then a short answer.
void build_folder(const std::filesystem::path& root, int prompts);
// The projects its sessions lie in.
std::vector<std::string> project_folders();

// The page's calls right after a scan (name, arguments): five first pages, then a project, a
// status and a search.
const std::vector<std::pair<std::string, std::string>>& page_calls();

// The child: `--scale-child WORK CODEX PROJECT...`.
int scale_child_main(int argc, char** argv);

// Builds each folder under `work`, measures it, and deletes it again.
void scale_rows(const std::string& work, const ScaleOptions& options);

// Reads `--scale`, `--sizes N,N,...` and `--against PROGRAM` at argv[i]; true when it took one
// (moving i past its value).
bool take_scale_argument(int argc, char** argv, int& i, bool& scale, ScaleOptions& options);

}  // namespace qm::bench
