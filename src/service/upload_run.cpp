/*
 * Carries pending prompts from the archive to the server and returns the run that describes the
 * outcome. The scan, the version gate, the settings checks, the server's identity and the
 * exclusions come first, and an error in one of them ends the upload before a prompt is sent. The
 * loop then sends each prompt by itself and records its answer before the next, fetching batches
 * until none is pending. The `runs` row is inserted just before the first prompt and finished
 * after a failed request or the last batch. run_upload relies on its caller for the busy flag;
 * try_upload_now takes it.
 */
#include "service/upload_run.h"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/uuid.h"
#include "server/bind_target.h"
#include "server/server_client.h"
#include "server/withdrawal_sync.h"
#include "service/minimum_version.h"
#include "service/upload_batch.h"
#include "service/upload_records.h"
#include "store/exclusion.h"
#include "store/settings.h"
#include "store/settings_validation.h"
#include "store/store.h"
#include "server/policy_cache.h"

namespace qm {
namespace {

// The run's notion of "now": its start plus the time that has passed on the steady clock.
class RunClock {
public:
    explicit RunClock(Instant start) : start_(start), steady_(std::chrono::steady_clock::now()) {}
    Instant now() const {
        // The steady clock does not follow changes of the system time, so the run's time cannot
        // jump back. A start of 10:00:00.000 with 1500 ms passed gives 10:00:01.500; a sum that is
        // no valid instant falls back to the start.
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - steady_);
        return start_.plus_ms(passed.count()).value_or(start_);
    }

private:
    Instant start_;
    std::chrono::steady_clock::time_point steady_;
};

// The service's policy text first; the archived one only when that gives no usable policy.
Status check_version_gate(Service& service, Store& store, const std::string& server_url) {
    // An error from the service's text returns at once; the archived text is consulted only when
    // `known` is false.
    QM_TRY_ASSIGN(const bool known, check_minimum_version(service.policy_text(), server_url));
    if (known) return ok();
    QM_TRY_ASSIGN(const std::optional<std::string> stored, meta_get(store, kPolicyMetaKey));
    // The flag inside the result is dropped: when neither text gives a usable policy, the run goes
    // on.
    QM_TRY(check_minimum_version(stored, server_url));
    return ok();
}

bool has_enabled_rule(const Settings& settings) {
    for (const Project& p : settings.projects)
        if (p.enabled) return true;
    for (const Conversation& c : settings.conversations)
        if (c.enabled) return true;
    return false;
}

}  // namespace

Result<std::vector<Run>> run_upload(Service& service, Instant now, const SyncOptions& options) {
    const RunClock clock(now);
    QM_TRY_ASSIGN(Store store, open_store(service.database_path()));
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    // The scan comes before the pending query, so prompts it adds to the archive can go out in
    // this same run.
    QM_TRY(run_scan_and_sync(service, clock.now(), options));
    // The run records the address as stored; validation below rewrites it to its normal form.
    const std::string document_url = settings.server_url;

    QM_TRY(check_version_gate(service, store, settings.server_url));
    QM_TRY(validate_settings(settings));
    if (!has_enabled_rule(settings)) return Error(kNoRuleText);

    QM_TRY_ASSIGN(const ServerClient client, build_server_client(settings, options.trust));
    QM_TRY_ASSIGN(const std::string identity, fetch_identity(client));
    QM_TRY(bind_target(store, settings, identity));
    QM_TRY(sync_withdrawals(store, client, identity));  // false: the server offers none, not an error
    QM_TRY(apply_keyword_exclusions(store, settings.excluded_keywords, clock.now()));

    const std::string run_id = uuid_text();
    std::uint64_t confirmed = 0;
    std::uint64_t withdrawn = 0;
    bool row_written = false;
    // A prompt handled in this run that shows as pending again means its receipt did not take
    // effect; sending it once more would only repeat the same request without end.
    std::unordered_set<std::string> handled;
    for (;;) {
        // Asked anew each round, since recorded answers take their prompts out of the pending set.
        // With 250 pending, the batches hold 100, 100 and 50, and a fourth, empty one ends the
        // loop.
        QM_TRY_ASSIGN(std::vector<PromptItem> batch,
                      pending_prompts(store, settings, clock.now(), kPendingBatchRows));
        if (batch.empty()) break;
        for (PromptItem& item : batch) {
            if (!handled.insert(item.id).second) return Error("上传回执未能记入本机存档，已停止本次上传");
            if (!row_written) {
                QM_TRY(insert_run(store, run_id, clock.now(), document_url));
                row_written = true;
            }
            // The batch's item is moved away here; from now on the prompt is reached through
            // `pending`, which owns it.
            QM_TRY_ASSIGN(const PendingUpload pending, load_upload(store, std::move(item)));
            const PromptItem& prompt = pending.row.item;
            QM_TRY_ASSIGN(const bool withheld, titles_withheld(store, settings, prompt.session_id));

            auto receipt = upload_batch(client, pending.row, pending.source, withheld);
            // One failed request ends the whole run and the rest of the batch is not sent. Nothing
            // is recorded for the failed prompt. The count and message cover the receipts
            // confirmed so far, not the withdrawals.
            if (!receipt.ok()) {
                const std::string message =
                    "本次确认 " + std::to_string(confirmed) + " 条；" + receipt.error().message();
                service.set_status_text(message);
                QM_TRY_ASSIGN(Run run, finish_run(store, run_id, kRunFailed, confirmed, message));
                return std::vector<Run>{std::move(run)};
            }
            // The value is the withdrawn flag, not a sign of success: false is the ordinary
            // confirmation.
            if (*receipt) {
                QM_TRY(record_withdrawal(store, identity, prompt));
                ++withdrawn;
            } else {
                QM_TRY(record_receipt(store, identity, prompt, clock.now()));
                ++confirmed;
            }
        }
    }

    std::string message;
    std::string_view status;
    // Withdrawals name the outcome only when nothing was confirmed: 0 confirmed and 3 withdrawn
    // gives kRunWithdrawn, while 5 and 3 gives kRunUploaded with a message that counts 5.
    if (confirmed == 0 && withdrawn > 0) {
        message = std::to_string(withdrawn) + " 条已在网站撤回，已保留本机记录且不再上传";
        status = kRunWithdrawn;
    } else if (confirmed > 0) {
        message = "已同步 " + std::to_string(confirmed) + " 条提示词到服务端";
        status = kRunUploaded;
    } else {
        // `status` stays empty here, which is harmless: both counts at zero means no row was
        // written, so the function returns before finish_run.
        message = kNothingToUploadText;
    }
    service.set_status_text(message);
    if (!row_written) return std::vector<Run>{};
    QM_TRY_ASSIGN(Run run, finish_run(store, run_id, status, confirmed, message));
    return std::vector<Run>{std::move(run)};
}

Result<std::vector<Run>> try_upload_now(Service& service, Instant now, const SyncOptions& options) {
    // The guard is a named local so that it lives until run_upload has returned.
    QM_TRY_ASSIGN(BusyGuard guard, service.try_begin_busy());
    return run_upload(service, now, options);
}

}  // namespace qm
