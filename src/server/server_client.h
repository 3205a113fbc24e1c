#pragma once
// The client of one operation towards the user's collection server: the server base, one shared
// HTTPS client and the collector key's bearer header.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/url.h"
#include "server/http_client.h"
#include "server/http_message.h"
#include "server/server_status.h"

namespace qm {

struct Settings;

inline constexpr std::string_view kUserAgent = "Quillmarsh/0.9.0";

// What tests change about the product's client: their own certificate authority and shorter
// waits. The product uses the defaults (system bundle, 10 s to connect, 120 s per request).
struct HttpTrust {
    std::string ca_file = {};  // empty: the system bundle
    std::optional<std::chrono::milliseconds> connect_timeout = {};
    std::optional<std::chrono::milliseconds> request_timeout = {};
};

class ServerClient {
public:
    ServerClient(Url base, std::shared_ptr<HttpClient> http, HttpHeader auth)
        : base_(std::move(base)), http_(std::move(http)), auth_(std::move(auth)) {}

    const Url& base() const { return base_; }
    const std::shared_ptr<HttpClient>& http() const { return http_; }
    // "Authorization: Bearer <key>", flagged sensitive.
    const HttpHeader& auth() const { return auth_; }

    // A request to the endpoint `relative` under the base, carrying the authorization header.
    // A reference that does not resolve fails with the URL parser's message.
    Result<HttpRequest> request(std::string_view method, std::string_view relative) const;

private:
    Url base_;
    std::shared_ptr<HttpClient> http_;
    HttpHeader auth_;
};

// The base, the key checks and the HTTPS client for one operation.
Result<ServerClient> build_server_client(const Settings& settings, const HttpTrust& trust = {});

// The server identity of the account behind the collector key: the digest of the base and the
// owner UUID the identity request answers.
Result<std::string> fetch_identity(const ServerClient& client);

}  // namespace qm
