#pragma once
// Sending one prompt to the collection server and reading its receipt.

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "server/server_client.h"
#include "service/upload_body.h"

namespace qm {

inline constexpr std::size_t kUploadReceiptLimit = 16384;

// The receipt's withdrawn flag, or an error. A receipt is a JSON object with a boolean `accepted`,
// true or false alike; `withdrawn` true means the server holds the prompt as withdrawn on its
// website. Anything else confirms nothing.
Result<bool> read_upload_receipt(std::string_view body);

// Writes the body to an unnamed temporary file and streams the request from it with its length.
// A retry sends the same prompt id, by which the server recognises a prompt it already holds.
Result<bool> upload_batch(const ServerClient& client, const UploadRow& row, std::string_view source,
                          bool titles_withheld);

}  // namespace qm
