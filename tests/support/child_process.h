#pragma once
// A forked copy of the test process that runs one body and ends with the body's result as its exit
// status. The body must not use test assertions: it reports through its exit status.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qm::test {

template <class Body>
pid_t start_child(Body body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

// The child's exit status, or -1 when it could not start or did not exit normally.
inline int wait_child(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class Body>
int run_in_child(Body body) {
    return wait_child(start_child(body));
}

}  // namespace qm::test
