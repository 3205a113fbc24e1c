/*
 * Decides which shell commands a window may call, and describes the permissions behind that
 * decision. Static tables list the commands of each group; build_access_rules turns them into
 * manifests, which name the permissions, and into rules, which do the granting. shell_command_key
 * splits a call's name into the key that AccessRules::allows looks up. Only the rules are
 * consulted there, so a command without a rule is refused even if a manifest describes it.
 */
#include "desktop/access_rules.h"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

namespace qm {
namespace {

// One row of the tables below. Every command in `granted` and `others` gets an allow and a deny
// permission, but only `granted` ones join the group's default set. The views point at string
// literals, so they stay valid for the whole run.
struct GroupTable {
    std::string_view group;
    std::string_view prefix;  // of the permission identifiers
    std::vector<std::string_view> granted;  // the default set's commands, in order
    std::vector<std::string_view> others;
    std::vector<std::string_view> default_extra;  // further permissions of the default set
};

// The shell's nine built-in command groups.
const std::vector<GroupTable>& core_groups() {
    // The first command list of each row takes effect directly: build_access_rules makes a rule
    // for each entry. Moving a command from the second list to the first therefore opens it to the
    // main window. Names must keep their underscores, as they become the keys that allows()
    // compares exactly.
    static const std::vector<GroupTable> groups = {
        {"app", "core:app",
         {"version", "name", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
          "register_listener", "remove_listener"},
         {"app_show", "app_hide", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "remove_data_store", "set_app_theme", "set_dock_visibility"},
         {}},
        {"event", "core:event", {"listen", "unlisten", "emit", "emit_to"}, {}, {}},
        {"image", "core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}, {}},
        {"menu", "core:menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
          "create_default", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp",
          "set_as_windows_menu_for_nsapp", "text", "set_text", "is_enabled", "set_enabled", "is_checked",
          "set_checked", "set_accelerator", "set_icon"},
         {}, {}},
        {"path", "core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {}, {}},
        {"resources", "core:resources", {"close"}, {}, {}},
        {"tray", "core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
         {}, {}},
        {"webview", "core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
         {"create_webview", "create_webview_window", "clear_all_browsing_data", "print", "reparent",
          "webview_close", "webview_hide", "webview_show", "set_webview_focus", "set_webview_position",
          "set_webview_size", "set_webview_zoom", "set_webview_background_color", "set_webview_auto_resize"},
         {}},
        {"window", "core:window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "title", "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
          "cursor_position", "win32_handle", "appkit_handle", "internal_toggle_maximize"},
         {"create", "close", "destroy", "show", "hide", "center", "maximize", "minimize", "unmaximize",
          "unminimize", "toggle_maximize", "request_user_attention", "start_dragging", "start_resize_dragging",
          "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_title", "set_decorations",
          "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
          "set_visible_on_all_workspaces", "set_content_protected", "set_size", "set_min_size", "set_max_size",
          "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus",
          "set_focusable", "set_icon", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
          "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "set_progress_bar",
          "set_badge_count", "set_badge_label", "set_overlay_icon", "set_title_bar_style", "set_theme",
          "set_background_color", "set_enabled", "set_traffic_light_position"},
         {}},
    };
    return groups;
}

// The facilities: start at login, the link opener and the updater. None of them is granted.
const std::vector<GroupTable>& facility_groups() {
    // Here the first list only fills the default set of the manifest, as no rules are made from
    // these rows. "open_path" gets its permission pair but stays outside the default set.
    static const std::vector<GroupTable> groups = {
        {"autostart", "autostart", {"enable", "disable", "is_enabled"}, {}, {}},
        {"opener", "opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}, {"allow-default-urls"}},
        {"updater", "updater", {"check", "download", "install", "download_and_install"}, {}, {}},
    };
    return groups;
}

// Permission identifiers use hyphens where commands use underscores: "get_by_id" becomes
// "get-by-id".
std::string permission_name(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Expands a table row into the group's manifest. For the event group, "emit_to" yields
// "core:event:allow-emit-to" and "core:event:deny-emit-to", while the command inside both
// permissions keeps its underscore.
Manifest make_manifest(const GroupTable& table) {
    Manifest m;
    m.group = table.group;
    m.default_set.id = std::string(table.prefix) + ":default";
    auto add = [&](std::string_view command) {
        std::string allow = std::string(table.prefix) + ":allow-" + permission_name(command);
        std::string deny = std::string(table.prefix) + ":deny-" + permission_name(command);
        m.permissions.push_back({allow, {std::string(command)}, {}, {}});
        m.permissions.push_back({deny, {}, {std::string(command)}, {}});
    };
    // Walking `granted` before `others` fixes the order of the permissions; the default set
    // follows the order of `granted`.
    for (std::string_view c : table.granted) {
        add(c);
        m.default_set.permissions.push_back(std::string(table.prefix) + ":allow-" + permission_name(c));
    }
    for (std::string_view c : table.others) add(c);
    // Extras name no command, only a list of addresses. That list is the same for each extra
    // whatever its group, and at present only the opener has one.
    for (std::string_view extra : table.default_extra) {
        std::string id = std::string(table.prefix) + ":" + std::string(extra);
        // The opener's scope: the addresses it would accept, checked by the opener itself.
        m.permissions.push_back({id, {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}});
        // The permission above took a copy of `id`, so the string can be moved only now.
        m.default_set.permissions.push_back(std::move(id));
    }
    return m;
}

// fnmatch needs null-terminated strings, hence the copy of the view. With no flags set, "*" also
// matches "/" and a leading dot. Any result other than 0, errors included, counts as no match.
bool pattern_matches(const std::string& pattern, std::string_view label) {
    return fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

}  // namespace

// Returns a pointer into `permissions`, or null for an unknown id; it must not be kept across
// changes to that list.
const Permission* Manifest::find(std::string_view id) const {
    for (const Permission& p : permissions)
        if (p.id == id) return &p;
    return nullptr;
}

// Also finds the facility groups, so a non-null result does not mean that any command of the group
// is allowed.
const Manifest* AccessRules::manifest(std::string_view group) const {
    for (const Manifest& m : manifests)
        if (m.group == group) return &m;
    return nullptr;
}

// Refuses unless some grant fits. Key, origin and window must all match within one rule and one
// grant; several rules with the same key add up, since a failed one does not end the search. With
// the built rules, "listen" of "event" passes for the local window "main", but "exit" of "app"
// does not, as it has no rule.
bool AccessRules::allows(const CommandKey& key, std::string_view window_label, OriginKind origin) const {
    for (const ResolvedRule& rule : rules) {
        if (!(rule.key == key)) continue;
        for (const Grant& grant : rule.grants) {
            if (grant.origin != origin) continue;
            for (const std::string& pattern : grant.windows)
                if (pattern_matches(pattern, window_label)) return true;
        }
    }
    return false;
}

Result<AccessRules> build_access_rules() {
    // The window label pattern: an exact name, no wildcard.
    const std::string window_pattern = "main";
    // These characters are special to fnmatch. Refusing them keeps the later match an exact
    // comparison if the constant above is edited, so a grant cannot spread to other windows.
    if (window_pattern.empty() || window_pattern.find_first_of("*?[") != std::string::npos)
        return Error("窗口标签模式无效：" + window_pattern);
    AccessRules rules;
    rules.core_default.id = "core:default";
    // The core groups get all three: an entry in the core default set, rules and a manifest.
    for (const GroupTable& table : core_groups()) {
        Manifest m = make_manifest(table);
        rules.core_default.permissions.push_back(m.default_set.id);
        // The rule key uses the short group name, "event", not the permission prefix "core:event",
        // because that is what shell_command_key extracts from a call. Each rule holds one grant,
        // for local content in the one window.
        for (std::string_view c : table.granted)
            rules.rules.push_back({{std::string(table.group), std::string(c)}, {{{window_pattern}, {}, OriginKind::local}}});
        // Moving `m` comes last, after its default set id has been read.
        rules.manifests.push_back(std::move(m));
    }
    // Manifests only: with no rules and no entry in the core default set, allows() refuses every
    // facility command, "install" of "updater" for example.
    for (const GroupTable& table : facility_groups()) rules.manifests.push_back(make_manifest(table));
    return rules;
}

// "plugin:event|listen" gives group "event" and command "listen". A name without the prefix gives
// nullopt, which is distinct from a refused command.
std::optional<CommandKey> shell_command_key(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t bar = name.find('|');
    // Without a bar the command is left empty. No table lists an empty command, so such a key
    // matches none of the built rules.
    if (bar == std::string_view::npos) return CommandKey{std::string(name), ""};
    // Splits at the first bar only; any further bar stays in the command.
    return CommandKey{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

}  // namespace qm
