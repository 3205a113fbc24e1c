/*
 * Reads the running process's path and arguments from /proc and can later replace the process
 * image with that same command. A caller captures the command first and passes it to
 * restart_or_exit, which runs exec and hands the returned error to exit. A successful exec never
 * comes back, so everything after it is the failure path.
 */
#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/fs_error.h"

namespace qm::platform {
namespace {

constexpr const char* kRestartFailed = "无法重新启动程序";
constexpr int kRestartFailedExitCode = 1;

// Where close_range is missing (kernels before 5.11), each open descriptor is marked by hand.
void mark_all_close_on_exec() {
    // The range starts at 3 so that standard input, output and error pass to the new image. The
    // flag only marks the descriptors, so they stay usable if execv fails.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // The entries "." and ".." become 0 in atoi and are skipped with the standard streams; the
        // listing's own descriptor is closed below.
        if (fd < 3 || fd == own) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fs_error("/proc/self/exe", ec);
    return path;
}

Result<std::vector<std::string>> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened also ends up here, as empty text.
    if (in.bad() || all.empty()) return fs_error("/proc/self/cmdline", EIO);
    // Arguments end in a zero byte each.
    std::vector<std::string> args;
    // Empty arguments are kept: "a", zero, zero, "b", zero gives "a", "" and "b", with start
    // moving 0, 2, 3, 5.
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

Result<RestartCommand> current_restart_command() {
    QM_TRY_ASSIGN(std::filesystem::path exe, current_executable());
    QM_TRY_ASSIGN(std::vector<std::string> args, current_arguments());
    return RestartCommand{std::move(exe), std::move(args)};
}

Error exec_restart(const RestartCommand& command) {
    std::vector<char*> argv;
    // execv does not modify the strings, which makes the cast acceptable. The pointers borrow from
    // the command, which must stay unchanged until the call.
    for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // Without arguments, the path serves as the program name.
    if (argv.empty()) argv.push_back(const_cast<char*>(command.executable.c_str()));
    argv.push_back(nullptr);
    mark_all_close_on_exec();
    ::execv(command.executable.c_str(), argv.data());
    return Error::wrap(kRestartFailed, fs_error(command.executable, errno));
}

void exit_after_failed_restart(const Error& error) {
    // Written straight to the descriptor because _exit does not flush stdio buffers.
    const std::string line = error.chain() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(kRestartFailedExitCode);
}

void restart_or_exit(const RestartCommand& command, const ExecFunction& exec, const ExitFunction& exit) {
    Error failed = exec(command);
    exit(failed);
}

}  // namespace qm::platform
