#pragma once
// The test server's connections, each served by a thread of this pool, so that the server can drop
// one without answering and, when it stops, end those a client still keeps open. A connection is
// cut through the descriptor of the thread that serves it, from that thread, or through a
// duplicate the pool owns: never through a descriptor that another thread may be closing, or that
// the system may be handing out again at that moment.

#include <deque>
#include <memory>
#include <mutex>

namespace httplib {
class TaskQueue;
struct Request;
}  // namespace httplib

namespace qm::test {

class ServerConnections {
public:
    ServerConnections() = default;
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;

    // For httplib::Server::new_task_queue: a pool like httplib's own that serves each accepted
    // connection on one of its threads. This object must outlive the pool.
    httplib::TaskQueue* make_task_queue();

    // First thing in every request handler: notes the connection the calling thread serves.
    void serving(const httplib::Request& request);

    // From a request handler: its connection is closed at once, without any answer; what the
    // server still writes to it goes nowhere.
    void cut_current(const httplib::Request& request);

    // Once the server accepts no more: every connection stops waiting for another request (now,
    // or as soon as its current one is answered), so that its thread ends.
    void end_all();

    // One serving thread's connection.
    struct Slot {
        int served_fd = -1;  // the server's own descriptor; used on the slot's thread only
        int held_fd = -1;    // the pool's duplicate of it, under mu_
    };

private:
    friend class ServingPool;
    Slot& add_slot();
    // The slot's thread has finished with its connection (and closed its own descriptor).
    void forget(Slot& slot);

    std::mutex mu_;
    bool ending_ = false;
    std::deque<std::unique_ptr<Slot>> slots_;
};

}  // namespace qm::test
