#pragma once
// The built-in application configuration: the one window and the page it shows, the page's
// security settings and the updater's settings. Nothing of it is read at run time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/version.h"

namespace qm {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const Rgba&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// One window of the configuration, with every setting the shell reads when it creates it.
struct WindowEntry {
    std::string label = "main";
    std::string page = "index.html";  // from the embedded assets
    std::string title;
    Size size{1280, 840};
    std::optional<Size> min_size = Size{980, 660};
    std::optional<Size> max_size;
    bool centered = false;  // no position: the system places the window
    bool create_at_start = false;
    bool visible = true;
    Rgba background{0xF7, 0xF9, 0xFC, 0xFF};
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool shadow = true;
    bool focus_on_create = true, focusable = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool shell_file_drop = true;
    bool https_asset_origin = false;  // the page is served under the http form of the origin
    bool incognito = false, zoom_hotkeys = false, browser_extensions = false;
    bool scripts_disabled = false;
    bool form_autofill = true;
    std::optional<bool> devtools;  // not set: the shell's default
};

struct SecurityConfig {
    std::string content_security_policy;
    bool shell_csp_additions = true;   // digests of the embedded assets added per page
    bool isolation_page = false;
    bool freeze_prototype = false;
    bool local_file_protocol = false;
    bool global_script_object = true;  // the page interface and the facilities' page scripts
};

struct UpdaterConfig {
    std::string public_key;  // Base64 of the minisign public key file; empty: every package refused
    bool signed_version_required = true;
    std::string install_mode = "passive";
    std::vector<std::string> endpoints;  // none: the update check gives the address at run time
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string description;
    std::string authors;
};

struct AppConfig {
    std::string product_name;
    std::string version_text;
    std::string identifier;
    std::vector<WindowEntry> windows;
    SecurityConfig security;
    UpdaterConfig updater;
    std::string frontend_folder = "../ui";
};

// The page's content security policy: ten directives joined by "; ".
std::string content_security_policy();

// The whole configuration; an error only when a built-in constant does not parse.
Result<AppConfig> built_in_config();
Result<PackageInfo> package_info();

}  // namespace qm
