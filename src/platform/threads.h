#pragma once
// Threads the program starts outside its worker pool: one with a large stack that the caller
// waits for, and named, detached ones that run until the process ends.

#include <cstddef>
#include <functional>
#include <string>

#include "common/error.h"

namespace qm::platform {

// Linux keeps this many bytes of a thread's name.
inline constexpr std::size_t kThreadNameBytes = 15;

// Runs `body` on a new thread with `stack_bytes` of stack, named `name`, and waits for it to end.
// An error when the thread cannot be created (then `body` never runs).
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name, std::function<void()> body);

// Starts `body` on a detached thread named `name`, cut to kThreadNameBytes; a name that cannot be
// set is no failure. An error when the thread cannot be created.
Status start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace qm::platform
