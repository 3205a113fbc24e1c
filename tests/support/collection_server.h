#pragma once
// A real collection server for tests: HTTPS (or plain HTTP) on 127.0.0.1 with a certificate
// authority made at test time. It speaks the server side of every request the program sends,
// keeps what it received, and can be told to misbehave.
//
// Every method may be called from any thread while the server runs; each takes the server's lock.
// A request is recorded when it arrives, before any delay or answer, so once a blocking client call
// has returned, its request is in `requests()`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.h"

namespace qm::test {

class CollectionServer {
public:
    struct Options {
        bool https = true;
        std::string path_prefix = "/";  // the base path the server lives under, e.g. "/x/"
        std::string host = "127.0.0.1";  // the certificate also names "localhost" and ::1
        // The authority and certificate to serve with; none: the one shared by the process.
        std::optional<TestCa> ca = std::nullopt;
    };

    static constexpr std::string_view kDefaultCollectorKey = "qmk_test_key";
    static constexpr std::string_view kDefaultOwner = "5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c";

    CollectionServer();
    explicit CollectionServer(Options options);
    // Stops listening, cuts open connections and joins the serving threads.
    ~CollectionServer();
    CollectionServer(const CollectionServer&) = delete;
    CollectionServer& operator=(const CollectionServer&) = delete;

    // "https://127.0.0.1:<port>/" plus the path prefix ("http://" for a plain server).
    std::string base_url() const;
    // The port the system chose.
    int port() const;
    // The PEM file of the test authority that signed the server's certificate (shared by every
    // server of the process, unless the options named one).
    std::filesystem::path ca_file() const;

    // --- identity: POST api/collector/catalog ---
    // The one collector key the server accepts (others get 401). Default kDefaultCollectorKey.
    void set_collector_key(std::string key);
    // The `X-Quillmarsh-Owner` value of identity answers, sent as given; none leaves the header
    // out. Default kDefaultOwner.
    void set_owner_header(std::optional<std::string> value);

    // --- withdrawals: GET api/collector/withdrawals?after=&limit= ---
    // Withdraws a prompt on the server: it is listed with the next sequence number (1, 2, ...),
    // which is returned, and later uploads of that id or fingerprint are answered `withdrawn`.
    std::int64_t add_withdrawal(const std::string& id, const std::string& fingerprint);
    // Lists an item with a sequence number of the test's choosing (kept in `seq` order), for
    // replays and gaps. Does not touch the upload answers.
    void add_withdrawal_with_seq(const std::string& id, const std::string& fingerprint, std::int64_t seq);
    // The most items one page holds, below the client's `limit` (default 200).
    void set_withdrawal_page_size(std::size_t size);
    // False answers 404: the server does not offer withdrawals.
    void set_withdrawals_offered(bool offered);

    // --- source-type metadata: POST api/collector/metadata ---
    struct MetadataItem {
        std::string fingerprint{};
        std::string id{};
        std::string tracking_kind{};
        bool operator==(const MetadataItem&) const = default;
    };
    // One entry per batch that reached the handler, items in the order sent.
    std::vector<std::vector<MetadataItem>> metadata_batches() const;

    // --- one prompt: POST api/collector/prompts ---
    struct Prompt {
        std::string id{};
        std::string fingerprint{};
        std::string project{};
        std::string session_id{};
        std::string session_title{};
        std::string timestamp{};
        std::string content{};
        std::string source{};
        std::string tracking_kind{};
        std::string body{};  // as received
    };
    // Every upload body that reached the handler, in arrival order, retries included.
    std::vector<std::string> prompt_bodies() const;
    // The prompts the server holds: one per distinct `id`, as first received. A repeated `id` is
    // a duplicate: answered `accepted` false with `duplicate` true and not stored again.
    std::vector<Prompt> stored_prompts() const;
    // Later uploads with this id (or fingerprint) are answered `withdrawn` true.
    void mark_withdrawn_id(const std::string& id);
    void mark_withdrawn_fingerprint(const std::string& fingerprint);

    // --- version policy: GET api/client-policy (no key) ---
    // The raw answer body; none answers 404. Default {"minimum_version":"0.1.0","latest_version":null}.
    void set_client_policy(std::optional<std::string> json);

    // --- release description: GET api/updates/linux/x86_64/<version> (no key) ---
    // The raw answer body (200, application/json); none answers 204 (nothing newer), the default.
    // Other system or architecture parts answer 404.
    void set_release(std::optional<std::string> json);

    // --- update packages: GET downloads/updates/<name> (no key) ---
    // Serves `bytes` at `path` (relative to the base, e.g. "downloads/updates/quillmarsh-1.0.0").
    // Without `content_length` the answer is chunked and announces no length.
    void put_package(const std::string& path, std::string bytes, bool content_length = true);

    // --- faults ---
    // A misbehaviour for the next `times` requests whose method and path (relative to the base,
    // e.g. "api/collector/catalog") match. Faults of one method and path queue up in order.
    struct Fault {
        int status = 0;                                 // 0: the normal status
        std::optional<std::string> body{};              // replaces the body
        std::map<std::string, std::string> headers{};   // added or replaced
        std::chrono::milliseconds delay{0};             // before answering
        // Drops the connection with no answer at all. libcurl sends a request again, once, when a
        // reused connection dies before answering; use `times` 2 to make that retry fail too.
        bool close_without_answer = false;
        std::size_t times = 1;
        // With a status or a dropped connection the request is normally not handled (nothing is
        // stored). True handles it first (state changes kept) and then misbehaves, e.g. a prompt
        // stored whose answer never arrives.
        bool handle_first = false;
    };
    void inject(const std::string& method, const std::string& path, Fault fault);
    // Drops every fault not yet used.
    void clear_faults();
    // Answers every request after the next `cap` (of any method and path) with status 503 and
    // handles none of them, so that a client that would send without end fails fast instead.
    void set_request_cap(std::size_t cap);

    // --- what arrived ---
    struct Request {
        std::string method{};
        std::string path{};   // relative to the base, as sent (not percent-decoded)
        std::string query{};  // without '?'
        std::multimap<std::string, std::string> headers{};  // names in lower case
        std::string body{};
        // The first value of a header (name in any case), or none.
        std::optional<std::string> header(std::string_view name) const;
    };
    // Every request so far (paths outside the base included, with their full path), in arrival order.
    std::vector<Request> requests() const;
    std::size_t request_count(const std::string& method, const std::string& path) const;
    // Waits until at least `count` requests have arrived in all, or `timeout` passes; for clients
    // that run on a thread of their own. Returns whether the count was reached.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::test
