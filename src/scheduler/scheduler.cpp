/*
 * Runs upload and scan jobs in an endless loop, deciding from times kept in the store which one is
 * due. scheduler_pass takes the busy guard, lets run_due_job start at most one job, and puts an
 * error's message in the service's status text. The upload times are stored under keys made from
 * the target binding, so a changed binding starts with its own schedule.
 */
#include "scheduler/scheduler.h"

#include <cstdint>
#include <thread>

#include "common/time_text.h"
#include "store/settings.h"
#include "store/settings_validation.h"
#include "store/store.h"
#include "store/target_binding.h"

namespace qm {
namespace {

std::optional<Instant> parsed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = parse_rfc3339(*text);
    if (!t.ok()) return std::nullopt;
    return *t;
}

// Whole seconds from `then` to `now`, truncated toward zero.
std::int64_t elapsed_seconds(Instant now, Instant then) { return (now.ms() - then.ms()) / 1000; }

// Compared unsigned: a stored time in the future counts as long past.
bool at_least_ago(Instant now, const std::optional<std::string>& text, std::int64_t seconds) {
    std::optional<Instant> then = parsed(text);
    // No time, or one that does not parse, counts as due. A time 10 s ahead gives -10, which
    // becomes a huge unsigned number and is due as well.
    if (!then) return true;
    return static_cast<std::uint64_t>(elapsed_seconds(now, *then)) >= static_cast<std::uint64_t>(seconds);
}

Status run_due_job(Service& service, const SchedulerJobs& jobs) {
    QM_TRY_ASSIGN(Store store, open_store(service.database_path()));
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    const Instant now = jobs.clock();
    const bool requested = service.take_sync_request();
    QM_TRY_ASSIGN(std::string binding, target_binding(settings));
    QM_TRY_ASSIGN(std::optional<std::string> success, meta_get(store, upload_success_key(binding)));
    QM_TRY_ASSIGN(std::optional<std::string> attempt, meta_get(store, upload_attempt_key(binding)));

    if (is_collection_ready(settings)) {
        // Both waits must be over unless a sync was requested. With the last success at 10:00 and
        // a failed attempt at 12:00, passes before 12:05 fall through to the scan check.
        const bool due = requested || (at_least_ago(now, success, kUploadIntervalSeconds) &&
                                       at_least_ago(now, attempt, kUploadRetrySeconds));
        if (due) {
            // Stored before the upload starts, so a failed run also holds back the next automatic
            // one for the retry interval.
            QM_TRY(meta_set(store, upload_attempt_key(binding), rfc3339_offset_utc(now)));
            QM_TRY_ASSIGN(bool failed, jobs.upload(service, now));
            if (failed) return Error(kUploadFailedText);
            // The clock is read again, so the hour counts from the end of the upload, not from the
            // start of the pass.
            return meta_set(store, upload_success_key(binding), rfc3339_offset_utc(jobs.clock()));
        }
    }

    QM_TRY_ASSIGN(std::optional<std::string> last_scan, meta_get(store, "last_scan"));
    std::optional<Instant> scanned = parsed(last_scan);
    // Signed here: a last scan in the future means no scan until it is 300 s past.
    if (requested || !scanned || elapsed_seconds(now, *scanned) >= kScanIntervalSeconds) {
        return jobs.scan(service, now);
    }
    return ok();
}

}  // namespace

void scheduler_pass(Service& service, const SchedulerJobs& jobs) {
    auto guard = service.try_begin_busy();
    if (!guard.ok()) return;  // another job runs; skipped silently
    Status outcome = run_due_job(service, jobs);
    guard->release();
    if (!outcome.ok()) service.set_status_text(outcome.error().message());
}

void run_scheduler(Service& service, SchedulerJobs jobs) {
    if (!jobs.sleep) jobs.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    for (;;) {
        scheduler_pass(service, jobs);
        // Also runs after a pass that failed or was skipped because the service was busy.
        jobs.after_pass();
        jobs.sleep(kPassPause);
    }
}

std::string next_upload_at(Instant now, const std::optional<std::string>& success,
                           const std::optional<std::string>& attempt) {
    // At 12:00, a success at 11:30 gives 12:30 and an attempt at 11:58 gives 12:03, so the answer
    // is 12:30.
    Instant next = now;
    if (auto s = parsed(success)) {
        if (auto due = s->plus_ms(kUploadIntervalSeconds * 1000); due && *due > next) next = *due;
    }
    if (auto a = parsed(attempt)) {
        if (auto due = a->plus_ms(kUploadRetrySeconds * 1000); due && *due > next) next = *due;
    }
    return rfc3339_offset_utc(next);
}

}  // namespace qm
