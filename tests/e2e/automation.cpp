/*
 * Lets a WebKit automation driver control the program's own main window. allow_automation opens
 * the default web context to automation; when a session starts it is given the program's name and
 * version and a handler that supplies its view. One Target travels through both signals as their
 * data and must outlive them.
 */
#include "automation.h"

#include <webkit2/webkit2.h>

#include "common/version.h"
#include "desktop/window_handlers.h"

namespace qm::e2e {
namespace {

struct Target {
    App* app;
    gtk::GtkShell* shell;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* target = static_cast<Target*>(data);
    // The driver may ask before a window exists, so one is shown first. If none could be created,
    // the pointer below is null and so is the returned view.
    show_main_window(*target->app);
    gtk::WebWindow* window = target->shell->web_windows().main_window();
    return window != nullptr ? window->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    // The driver matches a session's requested browser name and version against these.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quillmarsh");
    const Version& version = program_version();
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(App& app, gtk::GtkShell& shell) {
    shell.web_windows().make_automated_views();
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, TRUE);
    auto* target = new Target{&app, &shell};  // lives as long as the process
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), target);
}

}  // namespace qm::e2e
