#include "desktop/gtk/web_window.h"

#include <cstdio>

#include "desktop/gtk/script_channel.h"
#include "desktop/navigation.h"
#include "desktop/window_handlers.h"

namespace qm::gtk {
namespace {

// The caller owns the returned pixbuf, which may be null.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The window's own background shows until the view first paints; without this it is the theme's.
void paint_background(GtkWidget* window, const Rgba& colour) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", unsigned{colour.red},
                  unsigned{colour.green}, unsigned{colour.blue}, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

void apply_entry(GtkWindow* window, const WindowEntry& entry, const std::optional<WindowIcon>& icon) {
    gtk_window_set_title(window, entry.title.c_str());
    gtk_window_set_default_size(window, entry.size.width, entry.size.height);
    GdkGeometry hints{};
    int mask = 0;
    if (entry.min_size) {
        hints.min_width = entry.min_size->width;
        hints.min_height = entry.min_size->height;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (entry.max_size) {
        hints.max_width = entry.max_size->width;
        hints.max_height = entry.max_size->height;
        mask |= GDK_HINT_MAX_SIZE;
    }
    // The mask tells GTK which fields of `hints` count; a limit the entry does not set stays out
    // of it, so its zero is not read as a size.
    if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    gtk_window_set_position(window, entry.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(window, entry.resizable);
    gtk_window_set_decorated(window, entry.decorations);
    gtk_window_set_deletable(window, entry.closable);
    gtk_window_set_accept_focus(window, entry.focusable);
    gtk_window_set_focus_on_map(window, entry.focus_on_create);
    gtk_window_set_keep_above(window, entry.always_on_top);
    gtk_window_set_keep_below(window, entry.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
    if (entry.on_all_workspaces) gtk_window_stick(window);
    if (entry.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);
    if (icon) {
        if (GdkPixbuf* pixbuf = icon_pixbuf(*icon)) {
            gtk_window_set_icon(window, pixbuf);
            g_object_unref(pixbuf);
        }
    }
}

Monitor read_monitor(GdkMonitor* monitor) {
    Monitor out;
    if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    out.scale_factor = scale;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    out.position = {area.x * scale, area.y * scale};
    out.size = {area.width * scale, area.height * scale};
    gdk_monitor_get_workarea(monitor, &area);
    out.work_position = {area.x * scale, area.y * scale};
    out.work_size = {area.width * scale, area.height * scale};
    return out;
}

// Every monitor of the display, with which of them holds `window` (when it is realized) and
// which is the primary one.
void read_monitors(GdkDisplay* display, GdkWindow* window, WindowReadout& out) {
    GdkMonitor* current = window != nullptr ? gdk_display_get_monitor_at_window(display, window) : nullptr;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor == nullptr) continue;
        if (monitor == current) out.current_monitor = out.monitors.size();
        if (monitor == primary) out.primary_monitor = out.monitors.size();
        out.monitors.push_back(read_monitor(monitor));
    }
}

std::optional<ThemeSettings> read_theme(GtkSettings* settings) {
    if (settings == nullptr) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    ThemeSettings out{prefer_dark != FALSE, name != nullptr ? name : ""};
    g_free(name);
    return out;
}

}  // namespace

WebWindow::WebWindow(App& app, WebWindowHost& host, const WindowEntry& entry, NavigationGuard guard,
                     bool automated)
    : app_(app), host_(host), guard_(std::move(guard)), maximizable_(entry.maximizable), minimizable_(entry.minimizable) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_entry(GTK_WINDOW(window_), entry, app_.context->default_window_icon);
    paint_background(window_, entry.background);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                         webkit_web_context_get_default(), "is-controlled-by-automation",
                                         automated ? TRUE : FALSE, nullptr));
    attach_command_channel(content, view_, app_, [this] {
        return ChannelSender{host_.main_window() == this, committed_};
    });
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, !entry.scripts_disabled);
    if (entry.devtools) webkit_settings_set_enable_developer_extras(settings, *entry.devtools);
    const GdkRGBA background{entry.background.red / 255.0, entry.background.green / 255.0,
                             entry.background.blue / 255.0, entry.background.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, asset_url(entry.page).c_str());
    if (entry.visible) gtk_widget_show_all(window_);
}

WebWindow::~WebWindow() {
    // window_ is already null when GTK destroyed the window first, and then nothing is left to do
    // here.
    if (window_ != nullptr) {
        // Without this, gtk_widget_destroy would call on_destroy, which reports to the host an
        // object already being deleted.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

Status WebWindow::show() {
    // Shows the view as well, which is still hidden if the entry was created invisible.
    gtk_widget_show_all(window_);
    return ok();
}

Status WebWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return ok();
}

Status WebWindow::set_focus() {
    gtk_window_present(GTK_WINDOW(window_));
    return ok();
}

Status WebWindow::destroy() {
    gtk_widget_destroy(window_);  // the destroy handler lets go of this object
    return ok();
}

WindowReadout WebWindow::read() const {
    WindowReadout out;
    if (window_ == nullptr) return out;
    GtkWindow* window = GTK_WINDOW(window_);
    if (const char* title = gtk_window_get_title(window)) out.title = title;
    const int scale = gtk_widget_get_scale_factor(window_);
    out.scale_factor = scale;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    out.inner_size = out.outer_size = {width * scale, height * scale};
    out.decorated = gtk_window_get_decorated(window);
    out.resizable = gtk_window_get_resizable(window);
    out.closable = gtk_window_get_deletable(window);
    out.visible = gtk_widget_is_visible(window_);
    out.focused = gtk_window_is_active(window);
    // GTK has no such switches: the entry's, and a window that cannot be resized cannot be maximized.
    out.maximizable = maximizable_ && out.resizable;
    out.minimizable = minimizable_;
    out.enabled = gtk_widget_get_sensitive(window_);
    out.theme = read_theme(gtk_widget_get_settings(window_));
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
    out.view_position = {view.x * scale, view.y * scale};
    out.view_size = {view.width * scale, view.height * scale};
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            out.cursor_position = {x * scale, y * scale};
        }
    }
    GdkWindow* gdk = gtk_widget_get_window(window_);
    read_monitors(display, gdk, out);
    if (gdk != nullptr) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        out.inner_position = {x * scale, y * scale};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        out.outer_position = {frame.x * scale, frame.y * scale};
        out.outer_size = {frame.width * scale, frame.height * scale};
        const GdkWindowState state = gdk_window_get_state(gdk);
        out.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        out.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        out.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        out.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    return out;
}

// Offers the close request to the app's window handler first. TRUE stops GTK there and keeps the
// window; FALSE lets GTK go on to destroy it.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    handle_window_event(window->app_, *window, event);
    return event.close_prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // Another reference may keep the view alive a little longer, and its signals must not reach
    // this object any more.
    g_signal_handlers_disconnect_by_data(window->view_, window);
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->host_.destroyed(window);
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // A request for a new window is refused whatever its target; the guard is not asked.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation needs both an address and a guard that accepts it; with no guard set, it is
    // refused.
    if (target != nullptr && window->guard_ && window->guard_(target)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // Before the commit the view can already report the address being loaded while the old
    // document is still in place. Waiting keeps committed_ on the document that can actually send
    // messages.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* address = webkit_web_view_get_uri(view);
    static_cast<WebWindow*>(self)->committed_ = address != nullptr ? address : "";
}

MainWindow* WebWindowHost::find(std::string_view label) {
    // label_ keeps its value after the window is gone, so current_ is tested as well.
    return current_ && label == label_ ? current_.get() : nullptr;
}

Result<MainWindow*> WebWindowHost::create(const WindowEntry& entry, NavigationGuard guard) {
    // Once destroyed() has emptied current_, a new window may be created.
    if (current_) return Error("窗口已存在");
    label_ = entry.label;
    current_ = std::make_unique<WebWindow>(app_, *this, entry, std::move(guard), automated_);
    return static_cast<MainWindow*>(current_.get());
}

// Emptying current_ before the exit request means find() no longer returns the dying window to
// code that request runs.
void WebWindowHost::destroyed(WebWindow* window) {
    if (current_.get() != window) return;
    // The object may still be on the stack of the call that destroyed it: let it go once idle.
    WebWindow* gone = current_.release();
    g_idle_add(
        [](gpointer data) -> gboolean {
            // on_destroy has already cleared window_, so the destructor touches no widget here.
            delete static_cast<WebWindow*>(data);
            return G_SOURCE_REMOVE;
        },
        gone);
    // No window is left: the shell's exit request without a code, which is refused.
    request_exit(app_, std::nullopt);
}

}  // namespace qm::gtk
