#pragma once
// Runs a program from PATH with an argument vector (no shell), stdin from a file (/dev/null by
// default).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

// The exit status, or -1 when it could not start or did not exit normally. Standard output and
// standard error go to `output` (discarded by default).
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null",
                const std::filesystem::path& input = "/dev/null");

// The same, without waiting: the child's process id, or -1 when it could not start.
pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null",
                    const std::filesystem::path& input = "/dev/null");

// Waits for a child of start_program; the raw wait status, or -1 when waiting failed.
int wait_program(pid_t pid);

}  // namespace qm::test
