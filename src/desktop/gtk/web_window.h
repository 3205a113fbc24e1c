#pragma once
// The one window: a GTK window holding a WebKit view of the embedded page.

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_handle.h"

namespace qm::gtk {

class WebWindowHost;

class WebWindow : public MainWindow {
public:
    // Builds the window from `entry`, shows it and starts loading its page.
    WebWindow(App& app, WebWindowHost& host, const WindowEntry& entry, NavigationGuard guard, bool automated);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    Status show() override;
    Status unminimize() override;
    Status set_focus() override;
    Status destroy() override;
    WindowReadout read() const override;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    // The address of the document last committed in the view (empty before the first).
    const std::string& committed_address() const { return committed_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

    App& app_;
    WebWindowHost& host_;
    NavigationGuard guard_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string committed_;
    bool maximizable_, minimizable_;  // as the entry asked: GTK keeps neither
};

// Creates the window, knows the live one and lets go of it when it is destroyed.
class WebWindowHost : public WindowHost {
public:
    explicit WebWindowHost(App& app) : app_(app) {}
    MainWindow* find(std::string_view label) override;
    Result<MainWindow*> create(const WindowEntry& entry, NavigationGuard guard) override;

    WebWindow* main_window() const { return current_.get(); }
    // Views made from now on are WebKit automation's to drive. Only the end-to-end test build of
    // the program, which allows automation, asks for it.
    void make_automated_views() { automated_ = true; }
    // Called when GTK destroyed the window's widgets.
    void destroyed(WebWindow* window);

private:
    App& app_;
    std::string label_;
    std::unique_ptr<WebWindow> current_;
    bool automated_ = false;
};

}  // namespace qm::gtk
