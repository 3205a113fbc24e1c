#include "service/scan_and_sync.h"

#include "scanner/scan_scope.h"
#include "scanner/scan_sessions.h"
#include "server/bind_target.h"
#include "server/withdrawal_sync.h"
#include "service/metadata_sync.h"
#include "store/collection_windows.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/visible_status.h"

namespace qm {
namespace {

constexpr const char* kWithdrawalWarning = "撤回状态尚未同步：";
constexpr const char* kMetadataWarning = "已收录记录的来源类型尚未同步：";

// Counters are summed, not replaced, so a file counted by both scans counts twice in the total.
void merge_into(ScanSummary& total, ScanSummary more) {
    total.files += more.files;
    total.added += more.added;
    total.sanitized += more.sanitized;
    total.skipped += more.skipped;
    for (std::string& w : more.warnings) total.warnings.push_back(std::move(w));
}

// Renders the cutoffs as text so that two states can be compared with a plain string comparison.
Result<std::string> current_scope(Store& store, const Settings& settings, Instant now) {
    QM_TRY_ASSIGN(CollectionCutoffs cutoffs, collection_cutoffs(store, settings, now));
    std::string out;
    scope_json(cutoffs, out);
    return out;
}

// Identity, binding (with a second scan when binding moved the windows) and withdrawals; the
// first failure ends the server steps.
Status sync_with_server(Store& store, const Settings& settings, Instant now, const SyncOptions& options,
                              ScanSummary& summary, std::optional<ServerClient>& client, std::string& identity) {
    QM_TRY_ASSIGN(ServerClient built, build_server_client(settings, options.trust));
    client.emplace(std::move(built));
    QM_TRY_ASSIGN(identity, fetch_identity(*client));
    // Must be taken before bind_target. The first scan ran with these cutoffs, so if binding
    // changes them its result no longer fits the new windows and the scan is repeated.
    QM_TRY_ASSIGN(std::string before, current_scope(store, settings, now));
    QM_TRY(bind_target(store, settings, identity));
    QM_TRY_ASSIGN(std::string after, current_scope(store, settings, now));
    if (before != after) {
        QM_TRY_ASSIGN(ScanSummary again, scan_sessions(store, settings, now));
        merge_into(summary, std::move(again));
    }
    QM_TRY_ASSIGN(bool supported, sync_withdrawals(store, *client, identity));
    // Missing support is not a failure: the user gets a warning, and the ok result lets the
    // metadata sync go ahead.
    if (!supported) summary.warnings.push_back(std::string(kWithdrawalWarning) + "服务端暂不支持撤回同步，已继续本机采集");
    return ok();
}

}  // namespace

std::string scan_status_text(const ScanSummary& summary) {
    std::string text = "扫描完成，新增 " + std::to_string(summary.added) + " 条，净化 " +
                       std::to_string(summary.sanitized) + " 条";
    if (!summary.warnings.empty()) text += "；" + std::to_string(summary.warnings.size()) + " 条提示需查看";
    return text;
}

Result<ScanSummary> run_scan_and_sync(Service& service, Instant now, const SyncOptions& options) {
    QM_TRY_ASSIGN(Store store, open_store(service.database_path()));
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    QM_TRY_ASSIGN(ScanSummary summary, scan_sessions(store, settings, now));
    if (!settings.collector_token.empty()) {
        std::optional<ServerClient> client;
        std::string identity;
        Status server = sync_with_server(store, settings, now, options, summary, client, identity);
        if (!server.ok()) {
            summary.warnings.push_back(std::string(kWithdrawalWarning) + server.error().message());
        } else if (Status meta = sync_source_metadata(store, settings, *client, identity, now); !meta.ok()) {
            summary.warnings.push_back(std::string(kMetadataWarning) + meta.error().message());
        }
        // Binding may have changed the identity receipts count under: the list state follows it
        // here rather than in the page's next list call.
        QM_TRY(refresh_list_state(store, settings, now));
    }
    service.set_status_text(scan_status_text(summary));
    return summary;
}

Result<ScanSummary> scan_now(Service& service, Instant now, const SyncOptions& options) {
    // The guard lives until the function returns, so the flag is cleared after a failed job too.
    QM_TRY_ASSIGN(BusyGuard guard, service.try_begin_busy());
    return run_scan_and_sync(service, now, options);
}

}  // namespace qm
