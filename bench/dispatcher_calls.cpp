/*
 * Builds a command dispatcher over a real service and worker pool, with fakes for login start and
 * link opening, and turns its callback answers into blocking calls that end the process on
 * failure.
 */
#include "dispatcher_calls.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "desktop/command_handles.h"
#include "platform/worker_pool.h"
#include "support/fake_facilities.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace qm::bench {

DispatcherCalls::DispatcherCalls(const std::filesystem::path& database, std::int64_t now_ms) {
    CommandHandles h;
    h.service = std::make_shared<Service>(database);
    h.updates = std::make_shared<Updates>();
    h.update_app = std::make_shared<UpdateApp>();
    h.pool = std::make_shared<platform::WorkerPool>("command-bench");
    h.start_at_login = std::make_shared<test::FakeStartAtLogin>();
    h.link_opener = std::make_shared<test::FakeLinkOpener>();
    h.clock = [now_ms] { return *Instant::from_ms(now_ms); };
    dispatcher_ = make_command_dispatcher(std::move(h));
}

DispatcherCalls::~DispatcherCalls() = default;

void DispatcherCalls::call(const std::string& command, const std::string& args) {
    std::promise<CommandAnswer> answer;
    // The callback holds a reference to the local promise; waiting on the future below keeps that
    // promise alive until the answer has been set.
    dispatcher_->invoke(command, args, [&](CommandAnswer a) { answer.set_value(std::move(a)); });
    const CommandAnswer a = answer.get_future().get();
    if (!a.ok) {
        std::fprintf(stderr, "%s: %s\n", command.c_str(), a.text.c_str());
        std::exit(1);
    }
}

}  // namespace qm::bench
