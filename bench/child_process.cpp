/*
 * Starts a program with its standard output on a pipe, drains the pipe until the child closes it,
 * and only then reaps the child, taking peak memory from wait4. The wall time covers start, output
 * and exit.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qm::bench {
namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

Spawned spawn(const std::vector<std::string>& args, bool count_only) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 makes at standard output
    // lacks the flag and survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot run " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Spawned r;
    std::vector<char> buffer(1 << 16);
    // End of file comes only when no write end is left open, so the parent had to close its own
    // first.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (count_only) {
            for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(
                                                    p, '\n', static_cast<std::size_t>(buffer.data() + n - p)))) != nullptr;
                 ++p) {
                ++r.out_lines;
            }
        } else {
            r.out.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
    r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

}  // namespace qm::bench
