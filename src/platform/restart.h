#pragma once
// Restarting the program after an update: the same executable path with the same arguments.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace qm::platform {

struct RestartCommand {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // argv, the program name included
};

// The running executable's path. Take it before installing: once the file is replaced, the
// system names the running image "<path> (deleted)".
Result<std::filesystem::path> current_executable();
// The arguments this process was started with.
Result<std::vector<std::string>> current_arguments();
// Both, for the running process.
Result<RestartCommand> current_restart_command();

// Replaces this process image by the command (execv). Every inherited descriptor is marked
// close-on-exec first, so that the new image does not inherit the single-instance lock and
// socket. Returns only when it fails.
Error exec_restart(const RestartCommand& command);

// Writes one line about the failure on standard error and ends the process at once (exit code 1)
// without running exit handlers while other threads still run.
[[noreturn]] void exit_after_failed_restart(const Error& error);

using ExecFunction = std::function<Error(const RestartCommand&)>;
using ExitFunction = std::function<void(const Error&)>;

// Restarts; if the restart returns at all, calls `exit`, so that the process still ends and a held
// busy flag cannot stay taken. Both are replaceable so that tests can watch them.
void restart_or_exit(const RestartCommand& command, const ExecFunction& exec = exec_restart,
                     const ExitFunction& exit = exit_after_failed_restart);

}  // namespace qm::platform
