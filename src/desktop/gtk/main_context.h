#pragma once
// The GLib main loop as the program's event loop, and running work on its thread.

#include <functional>

#include <glib.h>

#include "desktop/app_shell.h"

namespace qm::gtk {

class GlibEventLoop : public EventLoop {
public:
    void watch_readable(int fd, std::function<void()> on_readable) override;
    // Runs the default main context until quit() (the program never quits).
    void run() override;
    void quit();

private:
    GMainLoop* loop_ = nullptr;
};

// Runs `work` on the thread that owns the default main context: at once when that is this
// thread, otherwise from the loop as soon as it runs.
void run_on_main_context(std::function<void()> work);

}  // namespace qm::gtk
