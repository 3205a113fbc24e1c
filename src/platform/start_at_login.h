#pragma once
// Starting the program when the user logs in. The Linux form is an XDG autostart entry that runs
// the program with "--background".

#include <filesystem>
#include <memory>

#include "common/error.h"

namespace qm::platform {

class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;
    // Writes the entry (atomically); errors carry a display text in Chinese.
    virtual Status enable() = 0;
    // Removes the entry; a missing entry is success.
    virtual Status disable() = 0;
    // Present and not hidden.
    virtual Result<bool> is_enabled() = 0;
};

// The XDG autostart entry `<config home>/autostart/<app id>.desktop` that starts `executable`
// with "--background". `config_home` empty: `$XDG_CONFIG_HOME`, else `~/.config`.
std::unique_ptr<StartAtLogin> make_xdg_autostart(std::filesystem::path executable,
                                                 std::filesystem::path config_home = {});

}  // namespace qm::platform
