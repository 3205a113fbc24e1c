#pragma once
// Reads what was appended to one session file since the last scan.

#include <string_view>

#include "common/error.h"
#include "common/instant.h"
#include "scanner/file_context.h"
#include "scanner/pending_visits.h"
#include "scanner/scan_summary.h"
#include "store/collection_windows.h"
#include "store/store.h"

namespace qm {

// Everything one scan hands to each file it reads.
struct FileScan {
    const CollectionCutoffs& cutoffs;
    std::string_view visit_id;  // a file already visited under this id is not read again
    Instant now;
    // Where visits of files with nothing new wait for the end of the scan; without it each such
    // visit is saved at once.
    PendingVisits* pending = nullptr;
};

// The warnings of files with lines that cannot be stored, each followed by the file's name.
inline constexpr std::string_view unreadable_header_warning = "会话头 JSON 格式无效，已跳过该会话：";
inline constexpr std::string_view unreadable_line_warning = "会话文件中有无法读取的记录，已跳过：";
inline constexpr std::string_view too_large_prompt_warning = "会话文件中有超出存档大小上限的消息，已跳过：";

// Ingests the complete lines after the file's cursor, up to the size the file had when opened,
// and moves the cursor behind them, all in one transaction. A replaced or shortened file is read
// again from just after its header; a sub-agent's session is never ingested. Files that cannot be
// opened, whose header is unfinished, unreadable or not a session header become warnings, and so
// do lines passed over because they are unreadable or carry a prompt too large to store (one
// warning per kind and file; the cursor moves past them). Any other failure while reading the
// lines (rolled back: nothing of this file changes) ends the scan.
Status scan_file(Store& store, std::string_view path, const ThreadHint& hint, const FileScan& scan,
                 ScanSummary& summary);

}  // namespace qm
