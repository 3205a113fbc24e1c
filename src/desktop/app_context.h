#pragma once
// The application context: the built-in configuration with the embedded page files, the default
// window icon, the package information, the access rules and the page scripts. Built once, before
// the application, and read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "desktop/access_rules.h"
#include "desktop/app_config.h"
#include "desktop/asset_provider.h"
#include "desktop/page_scripts.h"
#include "desktop/window_icon.h"

namespace qm {

struct AppContext {
    AppConfig config;
    std::shared_ptr<const AssetProvider> assets;
    std::optional<WindowIcon> default_window_icon;
    PackageInfo package;
    AccessRules access;
    std::vector<PageScript> page_scripts;
};

// `icon_image`: the program's own icon file (PNG); empty or undecodable means no default icon.
Result<AppContext> build_app_context(std::shared_ptr<const AssetProvider> assets,
                                     std::span<const std::uint8_t> icon_image);

inline constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;
inline constexpr const char* kContextThreadFailed = "unable to create thread with 8MiB stack";

// What building the context on its own thread gave.
struct ContextBuild {
    bool thread_started = false;
    std::optional<Result<AppContext>> context;  // set once the thread has run
};

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits for it.
ContextBuild build_app_context_on_own_thread(std::shared_ptr<const AssetProvider> assets,
                                             std::span<const std::uint8_t> icon_image);

}  // namespace qm
