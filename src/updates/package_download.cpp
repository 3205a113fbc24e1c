/*
 * Fetches one package over HTTP into a string and returns it only when the whole body arrived.
 * Pieces pass through ProgressBatch on their way to the caller's callback, and the answer is
 * judged after the transfer ends: transport first, then status, body state and length.
 */
#include "updates/package_download.h"

#include <chrono>
#include <utility>

#include "server/http_download.h"
#include "updates/updater_failure.h"
#include "updates/updater_http.h"

namespace qm {
namespace {

// Gathers arrived pieces into fewer progress reports.
class ProgressBatch {
public:
    ProgressBatch(const PackageProgress& report, const UpdaterSettings& settings)
        : report_(report), bytes_(settings.progress_bytes), interval_(settings.progress_interval) {}

    void add(std::size_t piece, std::optional<std::uint64_t> total) {
        pending_ += piece;
        total_ = total;
        // Either limit is enough. With a limit of 100 bytes, pieces of 60 and 50 arriving quickly
        // give one report of 110.
        if (pending_ >= bytes_ || std::chrono::steady_clock::now() - last_ >= interval_) flush();
    }

    void flush() {
        // Keeps the closing flush from sending an empty report when the last piece has just been
        // reported.
        if (pending_ == 0) return;
        last_ = std::chrono::steady_clock::now();
        const std::uint64_t received = std::exchange(pending_, 0);
        if (report_) report_(received, total_);
    }

private:
    // Held by reference, so the callback must outlive the batch.
    const PackageProgress& report_;
    std::uint64_t bytes_;
    std::chrono::milliseconds interval_;
    // Starts at construction, so the first interval is measured from just before the transfer.
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::uint64_t pending_ = 0;
    std::optional<std::uint64_t> total_;
};

constexpr const char* kNotFetched = "无法完整下载更新包";

}  // namespace

Result<std::string> download_package(std::string_view url, const PackageProgress& on_chunk,
                                     const UpdaterSettings& settings) {
    QM_TRY_ASSIGN(HttpRequest request, updater_get(url, "application/octet-stream", settings.package_limit));
    QM_TRY_ASSIGN(auto client, updater_client(settings, settings.download_timeout));

    ProgressBatch batch(on_chunk, settings);
    auto sent = download(*client, std::move(request),
                         [&](std::size_t piece, std::optional<std::uint64_t> total) { batch.add(piece, total); });
    // Runs before the result is examined, so the remaining bytes are reported for a failed
    // transfer too.
    batch.flush();

    if (!sent.ok()) return updater_error(UpdaterFailure::kNetwork, kNotFetched, sent.error());
    HttpResponse& response = *sent;
    // Judged before the body state, so an error answer with a cut or oversized body is still
    // reported by its status.
    if (response.status < 200 || response.status > 299)
        return updater_error(UpdaterFailure::kStatus, "更新包下载失败（HTTP " + std::to_string(response.status) + "）");
    if (response.body_state == BodyState::too_large)
        return updater_error(UpdaterFailure::kNetwork, kNotFetched, Error("更新包比宣布的长度或上限更大"));
    if (response.body_state == BodyState::incomplete)
        return updater_error(UpdaterFailure::kNetwork, kNotFetched, Error(response.body_failure));
    // Without an announced length there is nothing to compare and the body is accepted as it is.
    // An announced 1000 with 900 received fails here.
    const auto announced = announced_length(response.headers);
    if (announced && *announced != response.body.size())
        return updater_error(UpdaterFailure::kNetwork, kNotFetched, Error("更新包比宣布的长度短"));
    return std::move(response.body);
}

}  // namespace qm
