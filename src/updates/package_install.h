#pragma once
// Verifying a downloaded package and putting it in place of the running program.

#include <functional>
#include <string_view>

#include "common/error.h"
#include "platform/restart.h"
#include "updates/release_info.h"
#include "updates/updater_settings.h"

namespace qm {

// The minisign signature of the release must come from the settings' key, cover exactly these
// bytes and state the release's version. Failures carry signature codes (see updater_failure).
Status verify_package(const ReleaseInfo& release, std::string_view bytes, const UpdaterSettings& settings);

// How the program starts again; replaceable so that tests can watch it.
struct RestartHooks {
    platform::ExecFunction exec = platform::exec_restart;
    platform::ExitFunction exit = platform::exit_after_failed_restart;
};

// Verifies the bytes, installs them over `program.executable` and, once installed, calls
// `on_installed` and restarts with `program` (taken from the running process before installing).
// Returns only when verification or installation failed (the old executable stays) or when a
// test's exit stand-in returns: once the package is in place the process always ends, whether the
// restart starts the new program or not.
Status install_and_restart(const ReleaseInfo& release, std::string_view bytes, const UpdaterSettings& settings,
                           const platform::RestartCommand& program, const std::function<void()>& on_installed,
                           const RestartHooks& hooks = {});

}  // namespace qm
