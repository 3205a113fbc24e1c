#pragma once
// What the program's commands reach: the shared state, the updater's application handle, the
// worker pool their bodies run on, and the platform facilities some of them call.

#include <functional>
#include <memory>

#include "common/instant.h"
#include "desktop/command_dispatcher.h"
#include "platform/link_opener.h"
#include "platform/start_at_login.h"
#include "platform/worker_pool.h"
#include "service/scan_and_sync.h"
#include "service/service.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace qm {

struct CommandHandles {
    std::shared_ptr<Service> service;
    std::shared_ptr<Updates> updates;
    std::shared_ptr<const UpdateApp> update_app;
    std::shared_ptr<platform::WorkerPool> pool;
    std::shared_ptr<platform::StartAtLogin> start_at_login;
    std::shared_ptr<platform::LinkOpener> link_opener;
    std::function<Instant()> clock = [] { return now(); };
    // The server client's trust for scans, uploads and the server check (tests: their own CA).
    SyncOptions sync;
};

// The dispatcher of the program's commands over `handles`.
std::unique_ptr<CommandDispatcher> make_command_dispatcher(CommandHandles handles);

}  // namespace qm
