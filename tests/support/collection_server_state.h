#pragma once
// The inside of CollectionServer shared by its files: the state behind the lock and the answer
// that a route gives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/collection_server.h"
#include "support/server_connections.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qm::test {

struct ServerState {
    std::string collector_key{CollectionServer::kDefaultCollectorKey};
    std::optional<std::string> owner{std::string(CollectionServer::kDefaultOwner)};

    struct Withdrawal {
        std::string id;
        std::string fingerprint;
        std::int64_t seq = 0;
    };
    std::vector<Withdrawal> withdrawals;  // in increasing seq
    std::size_t withdrawal_page_size = 200;
    bool withdrawals_offered = true;

    std::vector<std::vector<CollectionServer::MetadataItem>> metadata_batches;

    std::vector<std::string> prompt_bodies;
    std::vector<CollectionServer::Prompt> prompts;
    std::set<std::string> prompt_ids;
    std::set<std::string> withdrawn_ids;
    std::set<std::string> withdrawn_fingerprints;

    std::optional<std::string> client_policy{R"({"minimum_version":"0.1.0","latest_version":null})"};
    std::optional<std::string> release;

    struct Package {
        std::string bytes;
        bool content_length = true;
    };
    std::map<std::string, Package> packages;

    std::map<std::pair<std::string, std::string>, std::deque<CollectionServer::Fault>> faults;
    std::optional<std::size_t> requests_left;  // before the cap; none: no cap
    std::vector<CollectionServer::Request> requests;
};

// What a route answers; the server turns it into the HTTP response.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::multimap<std::string, std::string> headers;
    bool chunked = false;  // send the body chunked, without Content-Length
};

// Answers one request that lies under the base; `path` is relative to it. Called with the lock held.
Reply route(ServerState& state, const CollectionServer::Request& request, const std::string& path);

struct CollectionServer::Impl {
    CollectionServer::Options options;  // fixed once serving
    std::filesystem::path ca_file;
    ServerConnections connections;  // outlives the server's pool
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    int port = 0;

    mutable std::mutex mu;
    mutable std::condition_variable cv;  // a request arrived, or the server is stopping
    bool stopping = false;
    ServerState state;

    ~Impl();
    void handle(const httplib::Request& in, httplib::Response& out);
};

}  // namespace qm::test
