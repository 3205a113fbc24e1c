/*
 * Serves scripted answers over plain loopback sockets from one background thread. serve() accepts
 * one connection at a time and calls serve_connection() until it returns false; each call reads a
 * whole request, records it, takes the next step from the queue and writes its bytes. mutex_
 * guards the state shared with the test's thread, and the destructor wakes the thread from
 * whichever call it is blocked in before joining it.
 */
#include "scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qm::test {
namespace {

// The name is matched in lower case after a line break, so it cannot match inside another header's
// name. The 17 skipped characters are CRLF plus "content-length:"; stoul passes over leading
// blanks and stops at the CR.
std::size_t content_length(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string http_answer(int status, const std::vector<std::string>& headers, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

ScriptedHttpServer::ScriptedHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at 0, so the system picks a free one and getsockname() reads it back.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (current_fd_ >= 0) ::shutdown(current_fd_, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The descriptor is closed only after the join, so its number cannot be reused while the
    // thread may still accept on it.
    thread_.join();
    ::close(listen_fd_);
}

void ScriptedHttpServer::add(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
}

std::string ScriptedHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<std::string> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedHttpServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void ScriptedHttpServer::serve() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down
        {
            std::lock_guard lock(mutex_);
            // Checked under the same lock that publishes current_fd_: either the destructor finds
            // the descriptor and shuts it down, or this thread sees stopping_.
            if (stopping_) {
                ::close(fd);
                return;
            }
            ++connections_;
            current_fd_ = fd;
        }
        while (serve_connection(fd)) {
        }
        {
            std::lock_guard lock(mutex_);
            current_fd_ = -1;
        }
        ::close(fd);
    }
}

// One request on the connection; false when the connection is done.
bool ScriptedHttpServer::serve_connection(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // The + 2 keeps the last header's line break. With head_end 100 and a length of 34, total is
    // 100 + 4 + 34 = 138.
    const std::size_t total = head_end + 4 + content_length(data.substr(0, head_end + 2));
    while (data.size() < total) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Step step;
    {
        std::unique_lock lock(mutex_);
        // Recorded before the queue is checked, so a request that gets no answer still shows up in
        // requests().
        requests_.push_back(data.substr(0, total));
        if (steps_.empty()) return false;
        step = std::move(steps_.front());
        steps_.pop_front();
        // The wait releases the mutex during the delay and returns true only when stopping.
        if (stop_cv_.wait_for(lock, step.delay, [this] { return stopping_; })) return false;
    }
    return write_all(fd, step.answer) && !step.close;
}

}  // namespace qm::test
