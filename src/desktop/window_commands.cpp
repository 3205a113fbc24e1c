#include "desktop/window_commands.h"

#include <cctype>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "desktop/window_handlers.h"

namespace qm {
namespace {

using Json = nlohmann::ordered_json;
using Reader = std::function<Json(const WindowReadout&)>;
using Readers = std::map<std::string, Reader, std::less<>>;

std::string text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json size(const Size& s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json point(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json monitor(const Monitor& m) {
    return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
                {"size", size(m.size)},
                {"position", point(m.position)},
                {"scaleFactor", m.scale_factor},
                {"workArea", {{"position", point(m.work_position)}, {"size", size(m.work_size)}}}};
}

Json monitor_at(const WindowReadout& w, const std::optional<std::size_t>& index) {
    if (!index || *index >= w.monitors.size()) return nullptr;
    return monitor(w.monitors[*index]);
}

bool ends_with_dark(std::string_view name) {
    constexpr std::string_view suffix = "-dark";
    if (name.size() < suffix.size()) return false;
    name.remove_prefix(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != suffix[i]) return false;
    return true;
}

// Dark when the desktop asks applications for it or its theme is a dark variant ("Adwaita-dark").
Json theme(const std::optional<ThemeSettings>& settings) {
    if (!settings) return nullptr;
    return settings->prefer_dark || ends_with_dark(settings->name) ? "dark" : "light";
}

const Readers& window_readers() {
    static const Readers table = {
        {"get_all_windows", [](const WindowReadout&) { return Json::array({kMainWindowLabel}); }},
        {"title", [](const WindowReadout& w) { return Json(w.title); }},
        {"inner_size", [](const WindowReadout& w) { return size(w.inner_size); }},
        {"outer_size", [](const WindowReadout& w) { return size(w.outer_size); }},
        {"inner_position", [](const WindowReadout& w) { return point(w.inner_position); }},
        {"outer_position", [](const WindowReadout& w) { return point(w.outer_position); }},
        {"scale_factor", [](const WindowReadout& w) { return Json(w.scale_factor); }},
        {"is_fullscreen", [](const WindowReadout& w) { return Json(w.fullscreen); }},
        {"is_minimized", [](const WindowReadout& w) { return Json(w.minimized); }},
        {"is_maximized", [](const WindowReadout& w) { return Json(w.maximized); }},
        {"is_focused", [](const WindowReadout& w) { return Json(w.focused); }},
        {"is_decorated", [](const WindowReadout& w) { return Json(w.decorated); }},
        {"is_resizable", [](const WindowReadout& w) { return Json(w.resizable); }},
        {"is_maximizable", [](const WindowReadout& w) { return Json(w.maximizable); }},
        {"is_minimizable", [](const WindowReadout& w) { return Json(w.minimizable); }},
        {"is_closable", [](const WindowReadout& w) { return Json(w.closable); }},
        {"is_visible", [](const WindowReadout& w) { return Json(w.visible); }},
        {"is_enabled", [](const WindowReadout& w) { return Json(w.enabled); }},
        {"is_always_on_top", [](const WindowReadout& w) { return Json(w.always_on_top); }},
        {"theme", [](const WindowReadout& w) { return theme(w.theme); }},
        {"current_monitor", [](const WindowReadout& w) { return monitor_at(w, w.current_monitor); }},
        {"primary_monitor", [](const WindowReadout& w) { return monitor_at(w, w.primary_monitor); }},
        {"available_monitors",
         [](const WindowReadout& w) {
             Json all = Json::array();
             for (const Monitor& m : w.monitors) all.push_back(monitor(m));
             return all;
         }},
        {"cursor_position", [](const WindowReadout& w) { return point(w.cursor_position); }},
    };
    return table;
}

const Readers& webview_readers() {
    static const Readers table = {
        {"get_all_webviews",
         [](const WindowReadout&) {
             return Json::array({{{"label", kMainWindowLabel}, {"windowLabel", kMainWindowLabel}}});
         }},
        {"webview_position", [](const WindowReadout& w) { return point(w.view_position); }},
        {"webview_size", [](const WindowReadout& w) { return size(w.view_size); }},
    };
    return table;
}

// The argument `key` of `command` as a number, or the argument error the page shows.
Result<double> number_arg(const json::Value& args, std::string_view command, std::string_view key) {
    auto refusal = [&](std::string_view message) {
        return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                     "`: " + std::string(message));
    };
    const json::Value* found = args.find(key);
    if (found == nullptr)
        return refusal("command " + std::string(command) + " missing required key " + std::string(key));
    json::Value value = *found;
    value.set_position({});  // the arguments are no text the user wrote: no line and column
    auto number = json::read_f64(value);
    if (!number.ok()) return refusal(number.error().message());
    return number;
}

// The monitor that holds the point {x, y} of the arguments, in device pixels; null outside all.
CommandAnswer monitor_from_point(std::string_view command, std::string_view args_text, const WindowReadout& w) {
    auto args = json::parse(args_text);
    if (!args.ok()) return {false, args.error().message()};
    auto x = number_arg(*args, command, "x");
    if (!x.ok()) return {false, x.error().message()};
    auto y = number_arg(*args, command, "y");
    if (!y.ok()) return {false, y.error().message()};
    for (const Monitor& m : w.monitors) {
        if (*x >= m.position.x && *x < m.position.x + m.size.width && *y >= m.position.y &&
            *y < m.position.y + m.size.height)
            return {true, text(monitor(m))};
    }
    return {true, "null"};
}

}  // namespace

std::optional<CommandAnswer> answer_window_read(const CommandKey& key, std::string_view args,
                                                const WindowReadout& window) {
    const bool window_group = key.group == "window";
    if (!window_group && key.group != "webview") return std::nullopt;
    if (window_group && (key.command == "win32_handle" || key.command == "appkit_handle"))
        return CommandAnswer{false, "plugin:window|" + key.command + " is not available on Linux"};
    if (window_group && key.command == "monitor_from_point") return monitor_from_point(key.command, args, window);
    const Readers& readers = window_group ? window_readers() : webview_readers();
    const auto it = readers.find(key.command);
    if (it == readers.end()) return std::nullopt;
    return CommandAnswer{true, text(it->second(window))};
}

}  // namespace qm
