#include "desktop/window_commands.h"

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/window_handlers.h"

namespace qm {
namespace {

using Json = nlohmann::ordered_json;
using Reader = std::function<Json(const WindowReadout&)>;

Json size(const Size& s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json point(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }

const std::map<std::string, Reader, std::less<>>& readers() {
    static const std::map<std::string, Reader, std::less<>> table = {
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
        {"is_closable", [](const WindowReadout& w) { return Json(w.closable); }},
        {"is_visible", [](const WindowReadout& w) { return Json(w.visible); }},
    };
    return table;
}

}  // namespace

std::optional<std::string> answer_window_read(const CommandKey& key, const WindowReadout& window) {
    if (key.group != "window") return std::nullopt;
    const auto it = readers().find(key.command);
    if (it == readers().end()) return std::nullopt;
    return it->second(window).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qm
