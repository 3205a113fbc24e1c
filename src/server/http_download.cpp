/*
 * Wraps HttpClient::send with an observer that holds each arriving piece against the smaller of
 * the caller's limit and the announced length, and reports pieces of 2xx answers. The observer can
 * only stop the transfer and set flags; once send returns, download turns those flags into an
 * error or a too_large response.
 */
#include "server/http_download.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace qm {

std::optional<std::uint64_t> announced_length(const HttpHeaders& headers) {
    const auto values = headers.get_all("Content-Length");
    if (values.size() != 1) return std::nullopt;
    const std::string_view text = values.front();
    if (text.empty()) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole text must be consumed, so "12a" gives no length although from_chars reads 12.
    if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

Result<HttpResponse> download(HttpClient& client, HttpRequest request, const DownloadPieceCallback& on_piece) {
    const std::uint64_t limit = request.body_limit;
    std::uint64_t received = 0;
    bool over = false;
    bool callback_failed = false;
    request.on_body_piece = [&](int status, const HttpHeaders& headers, std::string_view piece) {
        const auto announced = announced_length(headers);
        const std::uint64_t bound = announced && *announced < limit ? *announced : limit;
        // With a limit of 100, 40 announced and 30 received, a piece of 11 exceeds the 10 left and
        // stops the transfer.
        if ((announced && *announced > limit) || piece.size() > bound - received) {
            over = true;
            return false;
        }
        received += piece.size();
        if (status < 200 || status > 299 || !on_piece) return true;
        // Nothing may be thrown through libcurl.
        try {
            on_piece(piece.size(), announced);
        } catch (...) {
            callback_failed = true;
            return false;
        }
        return true;
    };
    QM_TRY_ASSIGN(HttpResponse response, client.send(request));
    if (callback_failed) return Error("the download's progress could not be recorded");
    // The client saw only a refused piece and marked the body incomplete, so the state is
    // corrected here.
    if (over) {
        response.body_state = BodyState::too_large;
        response.body.clear();
        response.body_failure.clear();
    }
    return response;
}

}  // namespace qm
