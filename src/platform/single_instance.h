#pragma once
// One running program per user. The first start holds a lock file and listens on a Unix socket
// (0600) in its runtime folder; a later start hands its arguments over that socket and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"

namespace qm::platform {

struct SecondLaunch {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// Held by the first instance for as long as the process runs.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // The socket's descriptor, for the event loop to watch; `accept_pending` reads every waiting
    // hand-over and calls `on_launch` for each one from a peer of the same user.
    virtual int socket_fd() const = 0;
    virtual void accept_pending(const std::function<void(const SecondLaunch&)>& on_launch) = 0;
};

// The running instance was told; this process must end with exit code 0.
struct HandedOver {};

// `runtime_folder` empty: `$XDG_RUNTIME_DIR/<app id>`, else a folder under the data home.
Result<std::variant<std::unique_ptr<InstanceLock>, HandedOver>> acquire_single_instance(
    const SecondLaunch& self, std::filesystem::path runtime_folder = {});

}  // namespace qm::platform
