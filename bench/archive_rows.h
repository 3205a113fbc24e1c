#pragma once
// Rows on an archive that already holds prompts, each in a child process of its own and, with the
// bench program of another build given, that build's child beside this one's on the same folder:
//   the bring-up of an archive an older build wrote (its list state missing): the page's calls
//   meanwhile, the next scan, which brings it up to date, and the calls after it;
//   the rescan of one long session after a scope change, which reads every line again.

#include <string>

namespace qm::bench {

inline constexpr const char* kBringUpChildFlag = "--bring-up-child";
inline constexpr const char* kRescanChildFlag = "--rescan-child";

// `--bring-up-child WORK CODEX PROJECT...`
int bring_up_child_main(int argc, char** argv);
// `--rescan-child WORK CODEX PROJECT`
int rescan_child_main(int argc, char** argv);

// An archive of `prompts` prompts (scale_rows.h's folder).
void bring_up_rows(const std::string& work, int prompts, const std::string& baseline_program);
// One session of `prompts` prompts.
void rescan_rows(const std::string& work, int prompts, const std::string& baseline_program);

}  // namespace qm::bench
