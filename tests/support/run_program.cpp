/*
 * Spawns a child with redirected streams and reaps it; run_program joins the two steps and reduces
 * the wait status to an exit code.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace qm::test {

pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& output,
                    const std::filesystem::path& input) {
    std::vector<char*> args;
    // These pointers borrow from argv, which must stay unchanged until the spawn.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of 1, so that standard error shares the output file and its offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_program(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait; only other errors end it.
        if (errno != EINTR) return -1;
    }
    return status;
}

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output,
                const std::filesystem::path& input) {
    const pid_t pid = start_program(argv, output, input);
    if (pid < 0) return -1;
    const int status = wait_program(pid);
    // An exit with 3 gives 3; death by a signal gives -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qm::test
