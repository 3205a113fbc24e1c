/*
 * Adapts the upload run and scan-and-sync to the scheduler's job signatures; both lambdas copy the
 * options, so they may outlive the caller's.
 */
#include "scheduler/scheduler_jobs.h"

#include <algorithm>

#include "service/upload_run.h"

namespace qm {

SchedulerJobs product_scheduler_jobs(std::function<void()> after_pass, const SyncOptions& options) {
    SchedulerJobs jobs;
    jobs.upload = [options](Service& service, Instant at) -> Result<bool> {
        QM_TRY_ASSIGN(std::vector<Run> runs, run_upload(service, at, options));
        // One failed run fails the whole upload; an empty list counts as success.
        return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.status == kRunFailed; });
    };
    jobs.scan = [options](Service& service, Instant at) -> Status {
        QM_TRY(run_scan_and_sync(service, at, options));
        return ok();
    };
    jobs.after_pass = std::move(after_pass);
    return jobs;
}

}  // namespace qm
