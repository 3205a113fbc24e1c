#pragma once
// The scan-and-sync job: a local scan of Codex's session data, then, when a collector key is set,
// binding to the server account, withdrawal sync and the source-type metadata sync.

#include "common/error.h"
#include "common/instant.h"
#include "scanner/scan_summary.h"
#include "server/server_client.h"
#include "service/service.h"

namespace qm {

// What a job may change about the product's server client (tests give their own authority).
struct SyncOptions {
    HttpTrust trust;
};

// Runs under a guard the caller already holds; leaves its summary as the status text.
Result<ScanSummary> run_scan_and_sync(Service& service, Instant now, const SyncOptions& options = {});

// Takes the busy flag (or refuses at once), runs scan-and-sync and releases the flag.
Result<ScanSummary> scan_now(Service& service, Instant now, const SyncOptions& options = {});

// "扫描完成，新增 N 条，净化 M 条" and, with warnings, "；K 条提示需查看".
std::string scan_status_text(const ScanSummary& summary);

}  // namespace qm
