#pragma once
// What every command body runs with: the handles of the program and the one lock the commands
// share.

#include <mutex>

#include "common/instant.h"
#include "desktop/command_handles.h"
#include "service/scan_and_sync.h"
#include "service/service.h"

namespace qm::commands {

struct CommandContext {
    explicit CommandContext(CommandHandles h) : handles(std::move(h)) {}

    Service& service() const { return *handles.service; }
    Instant now() const { return handles.clock(); }
    const SyncOptions& sync() const { return handles.sync; }

    CommandHandles handles;
    // Held by save_config from reading the start-at-login entry to its last step, so that two
    // saves never interleave their changes of the entry and their stored records.
    std::mutex save_config;
};

}  // namespace qm::commands
