#pragma once
// What one scan reports: counts and the first distinct warnings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

inline constexpr std::size_t kMaxScanWarnings = 20;

struct ScanSummary {
    std::uint64_t files = 0;      // session files whose header gave a context
    std::uint64_t added = 0;      // prompts inserted
    std::uint64_t sanitized = 0;  // stored prompts rewritten by the re-sanitising pass
    std::uint64_t skipped = 0;    // prompt lines found again
    std::vector<std::string> warnings;
};

// Appends `text` unless the list already holds kMaxScanWarnings texts or an equal one.
void push_warning(ScanSummary& summary, std::string text);

// {"files":…,"added":…,"sanitized":…,"skipped":…,"warnings":[…]} without spaces.
std::string scan_summary_json(const ScanSummary& summary);

}  // namespace qm
