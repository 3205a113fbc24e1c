/*
 * Both entry points start a thread that names itself and then runs the callable; one joins it
 * before returning, the other detaches it at once. The joined form uses pthreads directly because
 * std::thread cannot set a stack size, and it passes its arguments in a heap-allocated Start.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace qm::platform {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void name_this_thread(const std::string& name) {
    (void)pthread_setname_np(pthread_self(), name.substr(0, kThreadNameBytes).c_str());
}

void* thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    name_this_thread(start->name);
    start->body();
    return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name, std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return Error(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    auto start = std::make_unique<Start>(Start{name, std::move(body)});
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return Error(std::strerror(rc));
    // Until here a failed start leaves the Start with this function, which frees it. release()
    // touches only the pointer, so the thread may already have deleted the object.
    start.release();  // the thread owns it now
    pthread_join(thread, nullptr);
    return ok();
}

Status start_detached_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            name_this_thread(name);
            body();
        }).detach();
        return ok();
    } catch (const std::system_error& e) {
        return Error(e.what());
    }
}

}  // namespace qm::platform
