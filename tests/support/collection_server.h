#pragma once
// A real collection server for tests: HTTPS (or plain HTTP) on 127.0.0.1 with a certificate
// authority made at test time. It speaks the server side of every request the program sends,
// keeps what it received, and can be told to misbehave.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

class CollectionServer {
public:
    struct Options {
        bool https = true;
        std::string path_prefix = "/";  // the base path the server lives under, e.g. "/x/"
        std::string host = "127.0.0.1";  // the certificate also names "localhost" and ::1
    };

    CollectionServer();
    explicit CollectionServer(Options options);
    ~CollectionServer();
    CollectionServer(const CollectionServer&) = delete;
    CollectionServer& operator=(const CollectionServer&) = delete;

    // "https://127.0.0.1:<port>/" plus the path prefix.
    std::string base_url() const;
    int port() const;
    // The PEM file of the test authority that signed the server's certificate.
    std::filesystem::path ca_file() const;

    // The one collector key the server accepts (others get 401). Default "qmk_test_key".
    void set_collector_key(std::string key);
    // The `X-Quillmarsh-Owner` value of identity answers; none leaves the header out.
    // Default: a fixed lower-case hyphenated UUID.
    void set_owner_header(std::optional<std::string> value);

    // A misbehaviour for the next `times` requests whose method and path (relative to the base,
    // e.g. "api/collector/catalog") match.
    struct Fault {
        int status = 0;                                 // 0: answer normally
        std::optional<std::string> body;                // replaces the body
        std::map<std::string, std::string> headers;     // added or replaced
        std::chrono::milliseconds delay{0};             // before answering
        bool close_without_answer = false;              // drop the connection
        std::size_t times = 1;
    };
    void inject(const std::string& method, const std::string& path, Fault fault);

    struct Request {
        std::string method;
        std::string path;   // relative to the base
        std::string query;  // without '?'
        std::multimap<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    std::vector<Request> requests() const;
    std::size_t request_count(const std::string& method, const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::test
