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

// The context a file is read with: the resumed one, a sub-agent's when its header or the index
// says so, under the index's title when it has one.
FileContext working_context(FileContext context, bool header_subagent, const ThreadHint& hint) {
    context.subagent = context.subagent || header_subagent;
    if (!hint.title.empty()) {
        context.title.clear();
        append_truncated(context.title, hint.title, title_max_chars);
    }
    return context;
}

// What the lines of one file gave besides their rows: counted and noted only once the file's
// piece of the transaction has been kept.
struct FileLines {
    IngestCounts counts;
    bool unreadable = false;  // a line passed over as unreadable
    bool too_large = false;   // a prompt passed over as too large to store
    bool id_clash = false;    // a prompt passed over as its cleaning clashes with a stored id
};

// The cursor, and beside it what the file was like when it was opened.
Status save_position(Store& store, std::string_view path, const SessionFileHandle& file, std::uint64_t offset,
                     const std::string& hash, const FileContext& context, const FileScan& scan) {
    const auto at = static_cast<std::int64_t>(offset);
    QM_TRY(save_cursor(store, path, at, hash, context, scan.visit_id));
    return save_file_identity(store, path, at, hash, file.settled_identity());
}

Status ingest_lines(Store& store, SessionFileHandle& file, std::string_view path, const std::string& hash,
                    FileContext& context, std::uint64_t offset, const FileScan& scan, FileLines& lines) {
    SessionLines reader(file.fd(), file.path(), offset, file.size(), scan.tuning.read_buffer, scan.tuning.line_memory);
    const LineRereader reread = [&reader]() -> Result<LineReader> { return reader.reread(); };
    while (!reader.at_end()) {
        auto record = read_record(reader);
        if (!record.ok() && reader.failed()) return std::move(record).error();
        QM_TRY_ASSIGN(const SessionLines::LineEnd line, reader.finish_line());
        // An unfinished last line is left where it starts and read whole next time.
        if (!line.ended) break;
        // A complete line is never rewritten: one that cannot be stored is passed over for good.
        LineOutcome outcome = LineOutcome::unreadable;
        if (record.ok()) {
            QM_TRY_ASSIGN(outcome, ingest_record(store, *record, reread, context, scan.cutoffs, lines.counts, scan.now));
        }
        if (outcome == LineOutcome::unreadable) lines.unreadable = true;
        if (outcome == LineOutcome::too_large) lines.too_large = true;
        if (outcome == LineOutcome::id_clash) lines.id_clash = true;
        offset += line.length;
    }
    return save_position(store, path, file, offset, hash, context, scan);
}

// A file exactly as it was when its cursor was saved: opening it would find the same header, the
// cursor resumed and no complete line after it (the scan that saved it read every complete line
// up to the size it still has), so the visit is all there is to record. Answers false, doing
// nothing, when the file must be read after all: its identity differs or was not kept, its
// context does not read back, or the index now makes it a sub-agent's session, whose cursor goes
// back to its header.
Result<bool> visit_unchanged(Store& store, std::string_view path, const ThreadHint& hint, const Cursor& cursor,
                             const struct stat& listed, const FileScan& scan, ScanSummary& summary) {
    if (!cursor.identity || !cursor.context || *cursor.identity != file_identity(listed)) return false;
    // What the header itself says of sub-agents was folded into every context saved under it.
    const FileContext context = working_context(*cursor.context, hint.subagent, hint);
    if (context.subagent != cursor.context->subagent) return false;
    QM_TRY(scan.batch->atomically([&]() -> Status {
        if (file_context_json(context) == cursor.context_json) return save_visit(store, path, scan.visit_id);
        return save_cursor(store, path, cursor.offset, cursor.header_hash, context, scan.visit_id);
    }));
    summary.files += 1;
    return true;
}

Status scan_in_batch(Store& store, std::string_view path, const ThreadHint& hint, const FileScan& scan,
                     ScanSummary& summary, const struct stat* listed) {
    ScanBatch& batch = *scan.batch;
    QM_TRY(batch.ready());
    QM_TRY_ASSIGN(const std::optional<Cursor> cursor, load_cursor(store, path));
    if (cursor && cursor->visited == scan.visit_id) return ok();
    if (cursor && listed != nullptr && scan.tuning.trust_unchanged_files) {
        QM_TRY_ASSIGN(const bool done, visit_unchanged(store, path, hint, *cursor, *listed, scan, summary));
        if (done) return ok();
    }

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
    QM_TRY_ASSIGN(const std::string hash, header_hash(header_line));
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

    const Resume resume = resume_point(cursor, hash, file.size(), header_line.length, *header_context);
    FileContext context = working_context(resume.context, header_context->subagent, hint);
    summary.files += 1;

    if (context.subagent || resume.offset >= file.size()) {
        // Nothing to read: a sub-agent's session is never ingested, and its cursor stays just after
        // its header.
        const std::uint64_t offset = context.subagent ? header_line.length : resume.offset;
        return batch.atomically([&] { return save_position(store, path, file, offset, hash, context, scan); });
    }

    FileLines lines;
    QM_TRY(batch.atomically([&]() -> Status {
        Status read = ingest_lines(store, file, path, hash, context, resume.offset, scan, lines);
        if (!read) return Error::wrap("读取会话记录失败", std::move(read).error());
        return read;
    }));
    summary.added += lines.counts.added;
    summary.skipped += lines.counts.skipped;
    if (lines.unreadable) push_warning(summary, std::string(unreadable_line_warning) + file_name_text(file_path));
    if (lines.too_large) push_warning(summary, std::string(too_large_prompt_warning) + file_name_text(file_path));
    if (lines.id_clash) push_warning(summary, std::string(id_clash_line_warning) + file_name_text(file_path));
    return ok();
}

}  // namespace

Status scan_file(Store& store, std::string_view path, const ThreadHint& hint, const FileScan& scan,
                 ScanSummary& summary, const struct stat* listed) {
    if (scan.batch != nullptr) return scan_in_batch(store, path, hint, scan, summary, listed);
    // A file on its own commits its own transaction.
    ScanBatch own(store.db(), std::chrono::hours(24));
    FileScan alone = scan;
    alone.batch = &own;
    QM_TRY(scan_in_batch(store, path, hint, alone, summary, listed));
    return own.commit();
}

}  // namespace qm
