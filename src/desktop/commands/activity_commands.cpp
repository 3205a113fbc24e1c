/*
 * Runs a scan or an upload at once and reports past runs and the current state. Scan and upload
 * hand the work to the service layer with the context's clock and sync options, then write the
 * result as JSON. History and status open the store anew on each call. A step that fails returns
 * its error straight away, so the page gets a whole answer or an error, not a partial one.
 */
#include "desktop/commands/activity_commands.h"

#include <optional>

#include "desktop/commands/answer_json.h"
#include "scheduler/scheduler.h"
#include "service/scan_and_sync.h"
#include "service/upload_run.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/target_binding.h"

namespace qm::commands {
namespace {

constexpr const char* kHistorySql =
    "SELECT id,started_at,status,count,message,document_url FROM runs ORDER BY started_at DESC LIMIT 30";

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

// An empty list gives "[]" rather than null, because `out` starts as an array. The upload and
// history answers both pass through here, so a key changed here changes in both.
std::string runs_json(const std::vector<Run>& runs) {
    ordered_json out = ordered_json::array();
    for (const Run& run : runs) {
        ordered_json item = ordered_json::object();
        item["id"] = run.id;
        item["started_at"] = run.started_at;
        item["status"] = run.status;
        item["count"] = run.count;
        item["message"] = run.message;
        item["document_url"] = run.document_url;
        out.push_back(std::move(item));
    }
    return compact_json(out);
}

Result<std::string> scan_prompts(CommandContext& ctx) {
    QM_TRY_ASSIGN(const ScanSummary summary, scan_now(ctx.service(), ctx.now(), ctx.sync()));
    return scan_summary_json(summary);
}

Result<std::string> upload_now(CommandContext& ctx) {
    QM_TRY_ASSIGN(const std::vector<Run> runs, try_upload_now(ctx.service(), ctx.now(), ctx.sync()));
    return runs_json(runs);
}

Result<std::string> upload_history(CommandContext& ctx) {
    QM_TRY_ASSIGN(Store store, open_store(ctx.service().database_path()));
    QM_TRY_ASSIGN(sql::Statement rows, store.db().prepare(kHistorySql));
    std::vector<Run> runs;
    // An empty optional marks the end of the rows. An error from a row leaves the function and
    // drops the runs read so far.
    for (;;) {
        QM_TRY_ASSIGN(std::optional<Run> run, next_run_row(rows));
        if (!run) break;
        runs.push_back(std::move(*run));
    }
    return runs_json(runs);
}

Result<std::string> runtime_status(CommandContext& ctx) {
    QM_TRY_ASSIGN(Store store, open_store(ctx.service().database_path()));
    QM_TRY_ASSIGN(const Settings settings, load_settings(store));
    QM_TRY_ASSIGN(const std::string binding, target_binding(settings));
    // Both keys are built from the binding of the current settings, so after a change of target
    // the times recorded for the former one no longer count.
    QM_TRY_ASSIGN(const std::optional<std::string> success, meta_get(store, upload_success_key(binding)));
    QM_TRY_ASSIGN(const std::optional<std::string> attempt, meta_get(store, upload_attempt_key(binding)));
    // A snapshot only: work may start or end before the page reads the answer.
    const bool busy = ctx.service().is_busy();
    QM_TRY_ASSIGN(const std::optional<std::string> last_scan, meta_get(store, "last_scan"));
    std::optional<std::string> next_upload;
    // With automatic upload off this stays empty and the page gets null.
    if (settings.auto_upload) next_upload = next_upload_at(ctx.now(), success, attempt);

    ordered_json out = ordered_json::object();
    out["busy"] = busy;
    out["last_scan"] = text_or_null(last_scan);
    out["next_upload"] = text_or_null(next_upload);
    out["message"] = ctx.service().status_text();
    return compact_json(out);
}

}  // namespace qm::commands
