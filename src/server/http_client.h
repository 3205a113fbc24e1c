#pragma once
// A blocking HTTPS client on libcurl. One client serves the requests of one operation, one at a
// time, over at most one kept-alive connection.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "server/http_message.h"

namespace qm {

struct HttpClientSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{120'000};  // the whole request, body included
    std::optional<std::string> user_agent;               // none sends no User-Agent header
    // The proxy the environment names (https_proxy, no_proxy...); off means no proxy at all.
    bool use_system_proxy = true;
    // PEM file of the authorities to trust; empty means the system bundle.
    std::string ca_file;
};

class HttpClient {
public:
    // Fails only when libcurl cannot be set up; the message is libcurl's.
    static Result<std::shared_ptr<HttpClient>> create(HttpClientSettings settings);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the answer. Redirects are never followed: a 3xx is an answer.
    // An error means no answer: the request could not be sent, the connection or TLS failed, the
    // time ran out, or the connection closed before a complete status line and headers. Once those
    // arrived the result is a response, whose body state tells whether the body arrived as well.
    // No error text contains a request header.
    Result<HttpResponse> send(const HttpRequest& request);

    const HttpClientSettings& settings() const { return settings_; }

private:
    struct Handle;
    HttpClient(HttpClientSettings settings, std::unique_ptr<Handle> handle);

    HttpClientSettings settings_;
    std::mutex mutex_;  // one request at a time on the one handle
    std::unique_ptr<Handle> handle_;
};

}  // namespace qm
