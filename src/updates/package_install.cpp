/*
 * Checks a package's signature and then replaces the program's executable with it. The order is
 * fixed: verify, install, notify, restart; a failure in the first two returns before anything
 * later runs.
 */
#include "updates/package_install.h"

#include "platform/installer.h"
#include "platform/update_signature.h"
#include "updates/updater_failure.h"

namespace qm {

Status verify_package(const ReleaseInfo& release, std::string_view bytes, const UpdaterSettings& settings) {
    return platform::verify_update_package(settings.public_key, release.signature, bytes, release.version);
}

Status install_and_restart(const ReleaseInfo& release, std::string_view bytes, const UpdaterSettings& settings,
                           const platform::RestartCommand& program, const std::function<void()>& on_installed,
                           const RestartHooks& hooks) {
    // Checked on the very bytes handed to the installer below, whatever was verified earlier.
    QM_TRY(verify_package(release, bytes, settings));
    if (Status installed = platform::install_executable(program.executable, bytes); !installed.ok())
        return updater_error(UpdaterFailure::kInstall, "无法安装更新包", installed.error());
    // The new executable is in place: nothing may keep this process from ending now.
    if (on_installed) {
        // An exception from the callback is dropped, since letting it out would skip the restart
        // below.
        try {
            on_installed();
        } catch (...) {
        }
    }
    platform::restart_or_exit(program, hooks.exec, hooks.exit);
    return ok();
}

}  // namespace qm
