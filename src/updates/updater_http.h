#pragma once
// The HTTPS client and request of the updater's two fetches.

#include <chrono>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "server/http_client.h"
#include "server/http_message.h"
#include "updates/updater_settings.h"

namespace qm {

// A client for one fetch that must end within `timeout`; kSetup when it cannot be built.
Result<std::shared_ptr<HttpClient>> updater_client(const UpdaterSettings& settings, std::chrono::milliseconds timeout);

// A GET of an https `url` with this Accept value; kSetup for any other address.
Result<HttpRequest> updater_get(std::string_view url, std::string_view accept, std::size_t body_limit);

}  // namespace qm
