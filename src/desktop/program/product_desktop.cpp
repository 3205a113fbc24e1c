/*
 * Fills a `Desktop` with the real implementations that `run_app` calls by way of its function
 * members. Most are lambdas, so the instance lock, the link opener and the shell come into being
 * only when `run_app` asks for them; the assets, icon, executable path and working folder are
 * settled here.
 */
#include "desktop/program/product_desktop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "desktop/embedded_assets.h"
#include "desktop/gtk/gtk_shell.h"
#include "desktop/setup_app.h"
#include "platform/link_opener.h"
#include "platform/restart.h"
#include "platform/start_at_login.h"

namespace qm {

Desktop product_desktop() {
    Desktop desktop;
    desktop.single_instance = [](const platform::SecondLaunch& self) { return platform::acquire_single_instance(self); };
    desktop.start_at_login = [](const std::filesystem::path& executable) {
        return platform::make_xdg_autostart(executable);
    };
    desktop.link_opener = [] { return platform::make_system_link_opener(); };
    desktop.commands = [](CommandHandles handles) { return make_command_dispatcher(std::move(handles)); };
    desktop.assets = std::make_shared<const AssetProvider>(product_asset_provider(embedded_asset_table()));
    desktop.icon_image = embedded_window_icon();
    desktop.open_shell = [](App& app) -> Result<std::unique_ptr<Shell>> {
        QM_TRY_ASSIGN(std::unique_ptr<gtk::GtkShell> shell, gtk::open_gtk_shell(app));
        // The shell is passed on as its base type, so `run_app` needs no knowledge of GTK.
        return std::unique_ptr<Shell>(std::move(shell));
    };
    desktop.start_scheduler = start_scheduler_thread;
    // At once: no exit handlers or static destructors while the scheduler and pool threads run.
    desktop.end_process = [](int code) {
        // `_Exit` does not flush stdio buffers, so pending output would be lost without this.
        std::fflush(nullptr);
        std::_Exit(code);
    };
    desktop.print_line = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    auto executable = platform::current_executable();
    desktop.executable = executable.ok() ? *executable : std::filesystem::path();
    // With an error code, `current_path` reports failure by returning an empty path, which leaves
    // `working_folder` empty.
    std::error_code ec;
    desktop.working_folder = std::filesystem::current_path(ec).string();
    return desktop;
}

}  // namespace qm
