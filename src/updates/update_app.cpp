/*
 * Starts background tasks and makes sure that a task which throws or never starts is followed by
 * its fallback.
 */
#include "updates/update_app.h"

#include <system_error>
#include <thread>
#include <utility>

namespace qm {

Status launch_detached_thread(std::function<void()> task) {
    try {
        // Detached at once, because destroying a joinable std::thread would terminate the program.
        std::thread(std::move(task)).detach();
        return ok();
    } catch (const std::system_error& e) {
        return Error::wrap("无法启动后台任务", Error(e.what()));
    }
}

void launch_update_task(const UpdateApp& app, std::function<void()> task, std::function<void()> broke_off) {
    // The fallback is copied, not moved, because it is needed again below when the launch fails.
    auto guarded = [task = std::move(task), broke_off]() {
        try {
            task();
        } catch (...) {
            try {
                broke_off();
            } catch (...) {
            }
        }
    };
    Status started = app.launch ? app.launch(std::move(guarded)) : Error("无法启动后台任务");
    if (!started.ok()) broke_off();
}

}  // namespace qm
