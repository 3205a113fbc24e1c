#include "scanner/scan_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/digest.h"
#include "common/time_text.h"
#include "common/uuid.h"
#include "scanner/codex_index.h"
#include "scanner/file_context.h"
#include "scanner/sanitize_history.h"
#include "scanner/scan_connection.h"
#include "scanner/scan_file.h"
#include "scanner/scan_scope.h"
#include "scanner/session_dirs.h"
#include "scanner/session_walk.h"
#include "store/collection_windows.h"
#include "store/exclusion.h"
#include "store/pass_marks.h"
#include "store/prune.h"
#include "store/visible_status.h"

namespace qm {
namespace {

constexpr std::string_view kUnsupportedIndex = "Codex 索引结构暂不支持，已改为读取本地会话文件。";
constexpr std::string_view kUnreadableFolder = "部分 Codex 会话目录无法读取。";

// Bounded columns only: a foreign row can never cost more than these lengths.
constexpr std::string_view kIndexQuery =
    "SELECT substr(COALESCE(id,''),1,128),substr(COALESCE(rollout_path,''),1,4096),"
    "substr(COALESCE(title,''),1,300),substr(COALESCE(source,''),1,4096) FROM threads";

bool is_folder(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A Codex folder that cannot be listed hides its index from the scan.
bool can_list(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool is_regular_no_follow(const std::filesystem::path& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anything_enabled(const Settings& settings) {
    for (const Project& p : settings.projects) {
        if (p.enabled) return true;
    }
    for (const Conversation& c : settings.conversations) {
        if (c.enabled) return true;
    }
    return false;
}

// The passes over stored prompts that run while nothing they read has changed since they last
// changed nothing (store/pass_marks.h) would change nothing again, and are skipped; when prompts
// were only added since, they look at those alone. Whether a prompt is rewritten or excluded
// depends on its own text and its fingerprint's row.
constexpr std::string_view kResanitizePass = "resanitize v1";
constexpr std::string_view kKeywordPass = "keyword exclusions v1";

Result<std::uint64_t> resanitize_unless_current(Store& store, Instant now, PassMarks& marks) {
    QM_TRY_ASSIGN(const std::optional<PassWork> work, pass_work(store, kResanitizePass, kSanitizerVersion));
    if (!work) return std::uint64_t{0};
    QM_TRY_ASSIGN(const std::uint64_t rewritten, resanitize_stored_prompts(store, now, work->rows.prompts_after));
    // A rewritten text may open with another block: only a pass that rewrote nothing is final.
    if (rewritten == 0) marks.add(kResanitizePass, kSanitizerVersion, work->state_before);
    return rewritten;
}

// The keywords as given, each with its length: another list, trimmed to the same patterns or
// not, runs the pass again.
std::string keyword_inputs(const std::vector<std::string>& keywords) {
    std::string text;
    for (const std::string& k : keywords) text += std::to_string(k.size()) + ":" + k + ";";
    return sha256_hex(text);
}

Status exclude_by_keyword_unless_current(Store& store, const Settings& settings, Instant now, PassMarks& marks) {
    if (settings.excluded_keywords.empty()) return ok();
    const std::string inputs = keyword_inputs(settings.excluded_keywords);
    QM_TRY_ASSIGN(const std::optional<PassWork> work, pass_work(store, kKeywordPass, inputs));
    if (!work) return ok();
    QM_TRY_ASSIGN(const std::int64_t excluded,
                  apply_keyword_exclusions(store, settings.excluded_keywords, now, work->rows.prompts_after));
    if (excluded == 0) marks.add(kKeywordPass, inputs, work->state_before);
    return ok();
}

// The marks of the passes that changed nothing go in with the time of the scan: one commit, and
// none at all for a scan that fails.
Status finish(Store& store, const Settings& settings, Instant now, PassMarks& marks) {
    QM_TRY(prune_archive(store, settings, now, &marks));
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(store.db()));
    QM_TRY(marks.write(store));
    QM_TRY(meta_set(store, "last_scan", rfc3339_millis(now)));
    return tx.commit();
}

// A changed scope makes every file be read again from just after its header.
Status apply_scope(Store& store, const Settings& settings, const CollectionCutoffs& cutoffs) {
    const std::string digest = scan_scope_digest(settings, cutoffs);
    QM_TRY_ASSIGN(const std::optional<std::string> stored, meta_get(store, kScanScopeKey));
    if (stored && *stored == digest) return ok();
    QM_TRY(execute_sql(store, "DELETE FROM cursors"));
    // What was kept of the files speaks only for their cursors.
    QM_TRY(execute_sql(store, "DELETE FROM cursor_files"));
    return meta_set(store, kScanScopeKey, digest);
}

// The files Codex's index names. The index is another program's database, read while it may be
// written: a file that does not serve as an index, or stops serving in the middle, hands over to
// the folder walk, which reads everything the index would have named.
Status index_pass(Store& store, const std::filesystem::path& codex_home, const FileScan& scan,
                  ScanSummary& summary) {
    std::optional<sql::Database> index = open_codex_index(codex_home);
    if (!index) return ok();
    SessionLocator locator(codex_home);
    auto query = index->prepare(kIndexQuery);
    if (!query) {
        push_warning(summary, std::string(kUnsupportedIndex));
        return ok();
    }
    for (;;) {
        auto row = query->step();
        if (!row) {
            push_warning(summary, std::string(kUnsupportedIndex));
            return ok();
        }
        if (!*row) return ok();
        const std::optional<std::string> rollout_path = locator.locate(query->column_text(1));
        if (!rollout_path) continue;
        struct stat st {};
        if (!is_regular_no_follow(*rollout_path, st)) continue;
        ThreadHint hint;
        hint.id = query->column_text(0);
        hint.title = query->column_text(2);
        hint.subagent = !is_user_source(query->column_text(3));
        QM_TRY(scan_file(store, *rollout_path, hint, scan, summary, &st));
    }
}

Status folder_walk(Store& store, const std::filesystem::path& codex_home, const FileScan& scan,
                   ScanSummary& summary) {
    SessionWalk walk;
    walk.on_unreadable = [&](const std::filesystem::path&) { push_warning(summary, std::string(kUnreadableFolder)); };
    walk.on_file = [&](const std::filesystem::path& path, const struct stat& st) -> Status {
        if (!has_session_file_name(path)) return ok();
        return scan_file(store, path.native(), ThreadHint{}, scan, summary, &st);
    };
    return walk_session_folders(codex_home, walk);
}

Status both_passes(Store& store, const std::filesystem::path& codex_home, const FileScan& scan,
                   ScanSummary& summary) {
    Status read = index_pass(store, codex_home, scan, summary);
    if (read) read = folder_walk(store, codex_home, scan, summary);
    if (!read) {
        (void)scan.batch->commit();
        return read;
    }
    return scan.batch->commit();
}

// Both passes over the session files, their writes grouped into few transactions. When a pass
// fails, what the files before the failure wrote is still committed if the archive takes it: a
// failing file takes the files of its transaction with it, and those are read again, each in a
// transaction of its own (the files committed already were visited and are passed over).
Status read_session_files(Store& store, const std::filesystem::path& codex_home, const FileScan& scan,
                          ScanSummary& summary) {
    ScanSummary committed = summary;
    scan.batch->after_commit([&] { committed = summary; });
    Status read = both_passes(store, codex_home, scan, summary);
    scan.batch->after_commit({});
    if (read || !scan.batch->dropped_earlier_pieces()) return read;
    summary = std::move(committed);
    ScanBatch one_each(store.db(), std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    FileScan again = scan;
    again.batch = &one_each;
    return both_passes(store, codex_home, again, summary);
}

Result<ScanSummary> scan_with(Store& store, const Settings& settings, Instant now, const ScanTuning& tuning) {
    ScanSummary summary;
    PassMarks marks;
    QM_TRY(reconcile_windows(store, settings, now));
    QM_TRY_ASSIGN(summary.sanitized, resanitize_unless_current(store, now, marks));
    if (!anything_enabled(settings)) {
        QM_TRY(finish(store, settings, now, marks));
        return summary;
    }
    QM_TRY_ASSIGN(const CollectionCutoffs cutoffs, collection_cutoffs(store, settings, now));
    if (!is_folder(settings.codex_home)) return Error("Codex 数据目录不存在：" + settings.codex_home);
    if (!can_list(settings.codex_home)) push_warning(summary, std::string(kUnreadableFolder));
    QM_TRY(apply_scope(store, settings, cutoffs));

    const std::string visit_id = uuid_text();
    ScanBatch batch(store.db(), tuning.commit_interval, tuning.longest_commit_interval);
    const FileScan scan{cutoffs, visit_id, now, &batch, tuning};
    QM_TRY(read_session_files(store, std::filesystem::path(settings.codex_home), scan, summary));

    QM_TRY(exclude_by_keyword_unless_current(store, settings, now, marks));
    QM_TRY(finish(store, settings, now, marks));
    return summary;
}

}  // namespace

Result<ScanSummary> scan_sessions(Store& store, const Settings& settings, Instant now) {
    return scan_sessions(store, settings, now, ScanTuning{});
}

Result<ScanSummary> scan_sessions(Store& store, const Settings& settings, Instant now, const ScanTuning& tuning) {
    QM_TRY_ASSIGN(ScanConnection connection, ScanConnection::begin(store));
    QM_TRY_ASSIGN(ScanSummary summary, scan_with(store, settings, now, tuning));
    QM_TRY(connection.end());
    // Then the list state takes in what the scan stored, so that the page's list calls find it up
    // to date; under the usual settings, whose small cache and temporary files bound its memory.
    QM_TRY(refresh_list_state(store, settings, now));
    return summary;
}

}  // namespace qm
