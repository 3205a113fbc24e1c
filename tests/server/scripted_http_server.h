#pragma once
// A plain-HTTP server on 127.0.0.1 that answers with bytes the test writes: for transport cases a
// well-behaved server cannot produce (a body cut short, headers cut off, interim answers).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

class ScriptedHttpServer {
public:
    // What to do with one request, in order of arrival across all connections.
    struct Step {
        std::string answer;                   // written as is
        std::chrono::milliseconds delay{0};   // before writing
        bool close = false;                   // close the connection after writing
    };

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // A request without a step left is answered by closing the connection.
    void add(Step step);
    std::string base_url() const;  // "http://127.0.0.1:<port>/"

    // Each request as received: head and body, byte for byte.
    std::vector<std::string> requests() const;
    std::size_t connections() const;

private:
    void serve();
    bool serve_connection(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    int current_fd_ = -1;
    std::deque<Step> steps_;
    std::vector<std::string> requests_;
    std::size_t connections_ = 0;
    std::thread thread_;
};

// An answer with a status line, the given header lines (each without CRLF) and a body with its
// Content-Length.
std::string http_answer(int status, const std::vector<std::string>& headers, const std::string& body);

}  // namespace qm::test
