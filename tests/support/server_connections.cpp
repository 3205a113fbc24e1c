#include "support/server_connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace qm::test {
namespace {

// The slot of the serving thread this code runs on; none on other threads.
thread_local ServerConnections::Slot* current_slot = nullptr;

int port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

bool has_ports(int fd, int local_port, int peer_port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || port_of(addr) != local_port) return false;
    len = sizeof addr;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && port_of(addr) == peer_port;
}

// The descriptor of the connection `request` arrived on, from the thread serving it. Other threads'
// descriptors are only asked for their addresses; the one that matches is this thread's own
// connection, which stays open while its handler runs.
int served_descriptor(const httplib::Request& request) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        if (has_ports(static_cast<int>(fd), request.local_port, request.remote_port)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

// httplib's own pool, with each thread's connection forgotten as soon as the thread is done with it.
class ServingPool : public httplib::TaskQueue {
public:
    ServingPool(ServerConnections& connections, std::size_t threads) : connections_(connections) {
        for (std::size_t i = 0; i < threads; ++i) {
            ServerConnections::Slot& slot = connections_.add_slot();
            threads_.emplace_back([this, &slot] { work(slot); });
        }
    }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mu_);
            shutdown_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work(ServerConnections::Slot& slot) {
        current_slot = &slot;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();  // serves one connection and closes it
            connections_.forget(slot);
        }
    }

    ServerConnections& connections_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool shutdown_ = false;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
};

httplib::TaskQueue* ServerConnections::make_task_queue() {
    return new ServingPool(*this, CPPHTTPLIB_THREAD_POOL_COUNT);
}

ServerConnections::Slot& ServerConnections::add_slot() {
    std::lock_guard lock(mu_);
    return *slots_.emplace_back(std::make_unique<Slot>());
}

void ServerConnections::serving(const httplib::Request& request) {
    Slot* slot = current_slot;
    if (slot == nullptr || slot->served_fd >= 0) return;
    const int fd = served_descriptor(request);
    if (fd < 0) return;
    slot->served_fd = fd;
    std::lock_guard lock(mu_);
    slot->held_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (ending_ && slot->held_fd >= 0) shutdown(slot->held_fd, SHUT_RD);
}

void ServerConnections::cut_current(const httplib::Request& request) {
    serving(request);
    Slot* slot = current_slot;
    if (slot == nullptr || slot->served_fd < 0) return;
    // /dev/null over the server's descriptor: it reads end of file and its writes vanish (no
    // SIGPIPE). With the pool's duplicate closed too, nothing refers to the connection any more and
    // the system closes it.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, slot->served_fd);
        close(null_fd);
    }
    std::lock_guard lock(mu_);
    if (slot->held_fd >= 0) close(slot->held_fd);
    slot->held_fd = -1;
}

void ServerConnections::end_all() {
    std::lock_guard lock(mu_);
    ending_ = true;
    // Reading ends: a thread waiting for the next request sees end of file; answers still go out.
    for (const auto& slot : slots_) {
        if (slot->held_fd >= 0) shutdown(slot->held_fd, SHUT_RD);
    }
}

void ServerConnections::forget(Slot& slot) {
    slot.served_fd = -1;
    std::lock_guard lock(mu_);
    if (slot.held_fd >= 0) close(slot.held_fd);
    slot.held_fd = -1;
}

}  // namespace qm::test
