#include "platform/restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qm::platform {
namespace {

// Runs `body` in a child process and returns its exit status (-1 when it did not exit normally).
template <class Body>
int in_child(Body body) {
    return test::run_in_child([&] {
        body();
        return 99;  // never reached by a restart that works or fails as it should
    });
}

TEST(Restart, ExitsWhenTheRestartReturns) {
    const RestartCommand command{"/opt/quillmarsh/quillmarsh", {"quillmarsh", "--background"}};
    std::vector<std::string> seen;
    restart_or_exit(
        command,
        [&](const RestartCommand& c) {
            seen.push_back("exec " + c.executable.string() + " " + c.arguments.at(1));
            return Error("cannot start");
        },
        [&](const Error& e) { seen.push_back("exit " + e.message()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"exec /opt/quillmarsh/quillmarsh --background", "exit cannot start"}));
}

TEST(Restart, ReplacesTheProcessWithTheSameArgumentsAndNoInheritedDescriptors) {
    test::TempDir dir;
    test::write_file(dir / "held", "");
    const int status = in_child([&] {
        // A descriptor opened without close-on-exec, as a lock file might be.
        const int fd = open((dir / "held").c_str(), O_RDONLY);
        const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 3; exit \"$0\"";
        restart_or_exit({"/bin/sh", {"sh", "-c", probe, "42"}});
    });
    EXPECT_EQ(status, 42);
}

TEST(Restart, AFailedRealRestartStillEndsTheProcess) {
    test::TempDir dir;
    const int status = in_child([&] {
        // Standard error goes to a file so that the test output stays clean.
        const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(err, STDERR_FILENO);
        restart_or_exit({dir / "no-such-program", {"no-such-program"}});
    });
    EXPECT_EQ(status, 1);
    EXPECT_NE(test::read_file(dir / "stderr").find("无法重新启动程序"), std::string::npos);
}

TEST(Restart, TheCurrentCommandNamesThisTestProgram) {
    auto command = current_restart_command();
    ASSERT_TRUE(command.ok()) << command.error().chain();
    EXPECT_EQ(command->executable.filename(), "platform_tests");
    ASSERT_FALSE(command->arguments.empty());
    EXPECT_EQ(std::filesystem::path(command->arguments[0]).filename(), "platform_tests");
}

}  // namespace
}  // namespace qm::platform
