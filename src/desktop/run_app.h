#pragma once
// The program's entry: one instance per user, the application context built on its own thread,
// the facilities and managed state registered, the shell opened, setup run, then the event loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "desktop/app_handle.h"
#include "platform/single_instance.h"

namespace qm {

using SingleInstanceFacility = std::function<
    Result<std::variant<std::unique_ptr<platform::InstanceLock>, platform::HandedOver>>(const platform::SecondLaunch&)>;

// What the entry is assembled from: the product's comes from the desktop; tests bring fakes.
struct Desktop {
    SingleInstanceFacility single_instance;
    std::function<std::unique_ptr<platform::StartAtLogin>(const std::filesystem::path& executable)> start_at_login;
    std::function<std::unique_ptr<platform::LinkOpener>()> link_opener;
    std::function<std::unique_ptr<CommandDispatcher>(CommandHandles)> commands;
    std::shared_ptr<const AssetProvider> assets;
    std::span<const std::uint8_t> icon_image;  // the program's own icon file
    // Opens the display and the shell on it; an error when there is no display.
    std::function<Result<std::unique_ptr<Shell>>(App&)> open_shell;
    std::function<Status(App&)> start_scheduler;
    // Ends the process at once with the code.
    std::function<void(int code)> end_process;
    // Writes one line on standard error.
    std::function<void(const std::string& line)> print_line;
    std::filesystem::path executable;
    std::string working_folder;
    // Whom the HTTPS requests trust (the collection server's and the updater's) and the key that
    // verifies update packages. The product: the system's authorities and the configuration's
    // key. Only the test builds of the program change them, for their test server.
    HttpTrust server_trust;
    std::optional<std::string> update_public_key;
};

inline constexpr int kStartFailedExitCode = 101;

// Never returns in the program: the process ends inside the event loop or through end_process.
// Returns only when a test's end_process or event loop returns: the code it was asked to end with
// (0 after a loop that returned).
int run_app(const std::vector<std::string>& arguments, Desktop desktop);

}  // namespace qm
