/*
 * Collects a scan's warnings without repeats, up to a limit, and writes the finished summary as
 * compact JSON.
 */
#include "scanner/scan_summary.h"

#include <algorithm>
#include <utility>

#include "common/json_write.h"

namespace qm {

void push_warning(ScanSummary& summary, std::string text) {
    auto& list = summary.warnings;
    // Checked first, so the search below compares with at most 19 texts.
    if (list.size() >= kMaxScanWarnings) return;
    if (std::find(list.begin(), list.end(), text) != list.end()) return;
    list.push_back(std::move(text));
}

std::string scan_summary_json(const ScanSummary& summary) {
    std::string out = "{\"files\":" + std::to_string(summary.files) + ",\"added\":" + std::to_string(summary.added) +
                      ",\"sanitized\":" + std::to_string(summary.sanitized) +
                      ",\"skipped\":" + std::to_string(summary.skipped) + ",\"warnings\":[";
    for (std::size_t i = 0; i < summary.warnings.size(); ++i) {
        if (i > 0) out += ',';
        // Warnings can carry file names, so quotes or backslashes in them need escaping.
        out += json::json_quote(summary.warnings[i]);
    }
    out += "]}";
    return out;
}

}  // namespace qm
