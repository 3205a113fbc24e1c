#pragma once
// The product's scheduler jobs: the real upload run and scan-and-sync.

#include <functional>

#include "scheduler/scheduler.h"
#include "service/scan_and_sync.h"

namespace qm {

// `after_pass` is what follows every pass (the automatic update driver).
SchedulerJobs product_scheduler_jobs(std::function<void()> after_pass, const SyncOptions& options = {});

}  // namespace qm
