#include "scanner/scan_file.h"

#include <optional>

#include "common/digest.h"
#include "common/utf8.h"
#include "scanner/cursor.h"
#include "scanner/ingest_line.h"
#include "scanner/session_file_handle.h"

namespace qm {
namespace {

// The header's hash from the bytes the line occupies, wherever they are held.
Result<std::string> header_hash(LineBuffer& line) {
    if (!line.in_file()) return sha256_hex(line.memory);
    QM_TRY_ASSIGN(LineReader reader, LineReader::open(line));
    Sha256 digest;
    for (;;) {
        QM_TRY_ASSIGN(std::string_view chunk, reader.fill());
        if (chunk.empty()) break;
        digest.update(chunk);
        reader.consume(chunk.size());
    }
    return digest.hex();
}

struct Resume {
    std::uint64_t offset;
    FileContext context;
};

// Where reading goes on and with which context. A cursor is followed only when it belongs to this
// very header, still lies inside the file and its context reads back; otherwise the file is read
// again from just after its header, which finds stored prompts again instead of losing any.
Resume resume_point(const std::optional<Cursor>& cursor, const std::string& hash, std::uint64_t size,
                    std::uint64_t header_length, const FileContext& header_context) {
    if (cursor && cursor->header_hash == hash && cursor->context && cursor->offset >= 0 &&
        static_cast<std::uint64_t>(cursor->offset) >= header_length &&
        static_cast<std::uint64_t>(cursor->offset) <= size) {
        return {static_cast<std::uint64_t>(cursor->offset), *cursor->context};
    }
    return {header_length, header_context};
}

// What the lines of one file gave besides their rows: counted and noted only once the file's
// transaction has committed.
struct FileLines {
    IngestCounts counts;
    bool unreadable = false;  // a line passed over as unreadable
    bool too_large = false;   // a prompt passed over as too large to store
};

Status ingest_lines(Store& store, SessionFileHandle& file, std::string_view path, const std::string& hash,
                    FileContext& context, std::uint64_t offset, const FileScan& scan, FileLines& lines) {
    QM_TRY_ASSIGN(BufferedReader reader, file.reader_at(offset));
    std::optional<TempFile> spare;  // one temporary file for all the long lines of this file
    for (;;) {
        QM_TRY_ASSIGN(LineBuffer line, read_session_line(reader, &spare));
        if (line.length == 0 || !line.ended) {
            // An unfinished last line is left where it starts and read whole next time.
            QM_TRY(save_cursor(store, path, static_cast<std::int64_t>(offset), hash, context, scan.visit_id));
            break;
        }
        // A complete line is never rewritten: one that cannot be stored is passed over for good.
        QM_TRY_ASSIGN(const LineOutcome outcome, ingest_line(store, line, context, scan.cutoffs, lines.counts, scan.now));
        if (outcome == LineOutcome::unreadable) lines.unreadable = true;
        if (outcome == LineOutcome::too_large) lines.too_large = true;
        offset += line.length;
        if (line.file) spare = std::move(line.file);
    }
    return ok();
}

// A visit that reads nothing: held for the scan's closing transaction when there is one.
Status record_visit(Store& store, std::string_view path, std::uint64_t offset, std::string hash,
                    FileContext context, const FileScan& scan) {
    if (scan.pending == nullptr) {
        return save_cursor(store, path, static_cast<std::int64_t>(offset), hash, context, scan.visit_id);
    }
    scan.pending->add(path, static_cast<std::int64_t>(offset), std::move(hash), std::move(context));
    return ok();
}

}  // namespace

Status scan_file(Store& store, std::string_view path, const ThreadHint& hint, const FileScan& scan,
                 ScanSummary& summary) {
    // A visit still held in memory answers without a lookup: with an index, the walk meets every
    // file a second time.
    if (scan.pending != nullptr && scan.pending->contains(path)) return ok();
    QM_TRY_ASSIGN(const std::optional<Cursor> cursor, load_cursor(store, path));
    if (cursor && cursor->visited == scan.visit_id) return ok();

    const std::filesystem::path file_path(path);
    auto opened = SessionFileHandle::open(file_path);
    if (!opened) {
        push_warning(summary, "无法读取会话文件：" + file_name_text(file_path));
        return ok();
    }
    SessionFileHandle file = std::move(opened).value();

    QM_TRY_ASSIGN(LineBuffer header_line, read_header_line(file));
    if (!header_line.ended) {
        push_warning(summary, "会话头尚未写完，将在下次扫描继续：" + file_name_text(file_path));
        return ok();
    }
    QM_TRY_ASSIGN(std::string hash, header_hash(header_line));
    auto header = read_line_record(header_line);
    if (!header) return std::move(header).error();
    if (!*header) {
        // Codex does not rewrite it: failing here would stop every later scan at this file.
        push_warning(summary, std::string(unreadable_header_warning) + file_name_text(file_path));
        return ok();
    }
    const std::optional<FileContext> header_context = file_context_from_header(**header, hint);
    if (!header_context) {
        push_warning(summary, "某个会话缺少可靠的会话元数据，已跳过。");
        return ok();
    }

    Resume resume = resume_point(cursor, hash, file.size(), header_line.length, *header_context);
    FileContext& context = resume.context;
    context.subagent = context.subagent || header_context->subagent;
    if (!hint.title.empty()) {
        context.title.clear();
        append_truncated(context.title, hint.title, title_max_chars);
    }
    summary.files += 1;

    if (context.subagent) return record_visit(store, path, header_line.length, std::move(hash), std::move(context), scan);
    if (resume.offset >= file.size()) {
        return record_visit(store, path, resume.offset, std::move(hash), std::move(context), scan);
    }

    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    FileLines lines;
    Status read = ingest_lines(store, file, path, hash, context, resume.offset, scan, lines);
    if (!read) return Error::wrap("读取会话记录失败", std::move(read).error());  // tx rolls back
    QM_TRY(tx.commit());
    summary.added += lines.counts.added;
    summary.skipped += lines.counts.skipped;
    if (lines.unreadable) push_warning(summary, std::string(unreadable_line_warning) + file_name_text(file_path));
    if (lines.too_large) push_warning(summary, std::string(too_large_prompt_warning) + file_name_text(file_path));
    return ok();
}

}  // namespace qm
