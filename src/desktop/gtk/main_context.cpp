/*
 * Runs the program's event loop on GLib's default main context. Callbacks are moved to the heap as
 * Work objects owned by their GLib source, which calls delete_work when it goes away, whether they
 * watch a descriptor or run once.
 */
#include "desktop/gtk/main_context.h"

#include <glib-unix.h>
#include <glib.h>

namespace qm::gtk {
namespace {

using Work = std::function<void()>;

gboolean on_fd(gint, GIOCondition condition, gpointer data) {
    (*static_cast<Work*>(data))();
    // A socket that hung up or failed would wake the loop forever.
    return (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

gboolean run_once(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Hang-up and error also call `on_readable`, so the reader can notice the end before on_fd removes
// the watch.
void GlibEventLoop::watch_readable(int fd, std::function<void()> on_readable) {
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_fd,
                       new Work(std::move(on_readable)), delete_work);
}

void GlibEventLoop::run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
}

// loop_ is set only while run() is active; a quit before that does nothing and is not remembered.
void GlibEventLoop::quit() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void run_on_main_context(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new Work(std::move(work)), delete_work);
}

}  // namespace qm::gtk
