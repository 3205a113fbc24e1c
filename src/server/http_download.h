#pragma once
// Downloads: a GET whose body is reported piece by piece while it arrives and never kept beyond
// what the answer announced.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/error.h"
#include "server/http_client.h"
#include "server/http_message.h"

namespace qm {

// The length one Content-Length header announces as a plain decimal number; none when the header
// is absent, repeated, empty or not such a number.
std::optional<std::uint64_t> announced_length(const HttpHeaders& headers);

// Bytes of one arrived piece and the length the answer announced.
using DownloadPieceCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> announced)>;

// Sends `request` (a GET) and keeps its body up to the request's body limit. Pieces of a 2xx
// answer are reported as they arrive. A body that would pass the limit or the announced length
// (an announced length above the limit included) stops the transfer and comes back `too_large`;
// other statuses, errors and body states are the client's. A callback that throws stops the
// transfer and makes it an error.
Result<HttpResponse> download(HttpClient& client, HttpRequest request, const DownloadPieceCallback& on_piece);

}  // namespace qm
