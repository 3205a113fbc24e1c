#pragma once
// Reads what was appended to one session file since the last scan.

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "common/instant.h"
#include "scanner/file_context.h"
#include "scanner/line_buffer.h"
#include "scanner/scan_batch.h"
#include "scanner/scan_summary.h"
#include "scanner/session_lines.h"
#include "store/collection_windows.h"
#include "store/store.h"

namespace qm {

// How a scan reads and writes; the defaults are the program's. Every setting gives the same
// archive: smaller buffers only read in smaller pieces, and a file that is not trusted to be
// unchanged is only read again.
struct ScanTuning {
    std::size_t read_buffer = session_read_buffer;  // bytes read from a file's body at a time
    std::size_t line_memory = line_memory_limit;     // longest line held whole for its second reading
    std::chrono::milliseconds commit_interval = scan_commit_interval;
    // A file whose cursor kept what the file was like, and which still is exactly like that, is
    // not opened: its visit is recorded as reading it would have recorded it.
    bool trust_unchanged_files = true;
    std::chrono::milliseconds longest_commit_interval = scan_longest_commit_interval;
};

// Everything one scan hands to each file it reads.
struct FileScan {
    const CollectionCutoffs& cutoffs;
    std::string_view visit_id;  // a file already visited under this id is not read again
    Instant now;
    // The transaction the scan's files share; without it each file commits its own.
    ScanBatch* batch = nullptr;
    ScanTuning tuning = {};
};

// The warnings of files with lines that cannot be stored, each followed by the file's name.
inline constexpr std::string_view unreadable_header_warning = "会话头 JSON 格式无效，已跳过该会话：";
inline constexpr std::string_view unreadable_line_warning = "会话文件中有无法读取的记录，已跳过：";
inline constexpr std::string_view too_large_prompt_warning = "会话文件中有超出存档大小上限的消息，已跳过：";
inline constexpr std::string_view id_clash_line_warning =
    "会话文件中有净化浏览器上下文时发现记录 ID 冲突的消息，原记录已保留，已跳过：";

// Ingests the complete lines after the file's cursor, up to the size the file had when opened,
// and moves the cursor behind them, all in one piece of the scan's transaction. A replaced or
// shortened file is read again from just after its header; a sub-agent's session is never
// ingested. Files that cannot be opened, whose header is unfinished, unreadable or not a session
// header become warnings, and so do lines passed over because they are unreadable, carry a
// prompt too large to store or one whose cleaning clashes with another stored prompt's id (one
// warning per kind and file; the cursor moves past them). Any other failure while reading the
// lines (rolled back: nothing of this file, nor of the other files in its transaction, changes)
// ends the scan.
// `listed` is what the caller's lstat of the path just said, when it has one.
Status scan_file(Store& store, std::string_view path, const ThreadHint& hint, const FileScan& scan,
                 ScanSummary& summary, const struct stat* listed = nullptr);

}  // namespace qm
