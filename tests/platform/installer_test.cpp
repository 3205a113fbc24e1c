/*
 * Exercises install_executable on real files in a temporary folder, where a copy of /bin/true
 * plays the installed program and /bin/false the update. Their different exit codes, 0 and 1, show
 * which one is in place. The tests cover a successful replacement, refusal of bytes that are no
 * executable for this platform, a write that breaks off, and targets that cannot be replaced.
 * After each outcome they also look at the folder's contents, so a leftover temporary file fails
 * them.
 */
#include "platform/installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qm::platform {
namespace {

// A copy of a small system executable standing in for the program.
std::filesystem::path installed_copy(const test::TempDir& dir, const char* from, mode_t mode) {
    const auto app = dir / "bin" / "quillmarsh";
    std::filesystem::create_directories(app.parent_path());
    std::filesystem::copy_file(from, app);
    EXPECT_EQ(chmod(app.c_str(), mode), 0);
    return app;
}

// The order of directory entries is unspecified, so callers compare the result only with a
// one-name list.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// Mode 0751 is unlike the usual 0755, so a default mode on the new file would be noticed.
TEST(Installer, ReplacesTheExecutableAtomicallyKeepingItsMode) {
    test::TempDir dir;
    const auto app = installed_copy(dir, "/bin/true", 0751);
    const auto link = dir / "quillmarsh-link";
    std::filesystem::create_symlink(app, link);
    ASSERT_EQ(test::run_program({app.string()}), 0);
    struct stat before {};
    ASSERT_EQ(stat(app.c_str(), &before), 0);

    // Installing through a link replaces the file it names, not the link.
    ASSERT_TRUE(install_executable(link, test::read_file("/bin/false")).ok());

    EXPECT_EQ(test::run_program({app.string()}), 1);  // it is now the other program
    EXPECT_EQ(test::read_file(app), test::read_file("/bin/false"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat after {};
    ASSERT_EQ(stat(app.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0751u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not rewritten
    EXPECT_EQ(names_in(app.parent_path()), std::vector<std::string>{"quillmarsh"});
}

TEST(Installer, RefusedOrFailedInstallsLeaveTheOldExecutable) {
    test::TempDir dir;
    const auto app = installed_copy(dir, "/bin/true", 0755);
    const std::string old_bytes = test::read_file(app);
    const std::string elf = test::read_file("/bin/false");
    std::string other_machine = elf;
    // Changes one byte of the two-byte machine field and leaves the rest of the ELF header valid.
    // The cut header below has 19 bytes and so ends inside this same field, at offsets 18 and 19.
    other_machine[18] = static_cast<char>(other_machine[18] + 1);  // e_machine
    std::string other_class = elf;
    // Byte 4 of an ELF file is its class: 2 for 64-bit, 1 for 32-bit. Swapping them gives the
    // class this machine's own programs do not have.
    other_class[4] = other_class[4] == 2 ? 1 : 2;

    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> refused = {
        {"a Windows executable", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(4096, '\0')},
        {"another machine", other_machine},
        {"another ELF class", other_class},
        {"a cut header", elf.substr(0, 19)},
        {"nothing", ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Status s = install_executable(app, c.bytes);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message(), "更新包不是本平台的可执行程序");
        EXPECT_EQ(test::read_file(app), old_bytes);
    }

    // A write that fails midway (the file size limit stands in for a full disk).
    struct sigaction ignore {}, previous {};
    // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that the
    // installer can report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard
    // limit again. Limit and signal handling are restored before the result is asserted, since a
    // failed ASSERT leaves the test at once.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Status too_big = install_executable(app, elf);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().message(), "无法安装更新包");

    EXPECT_EQ(test::read_file(app), old_bytes);
    EXPECT_EQ(test::run_program({app.string()}), 0);
    EXPECT_EQ(names_in(app.parent_path()), std::vector<std::string>{"quillmarsh"});
}

TEST(Installer, ATargetThatCannotBeReachedIsAFailure) {
    test::TempDir dir;
    test::write_file(dir / "plain", "not a folder");
    const std::string elf = test::read_file("/bin/false");
    // The bytes are a valid executable, so each failure comes from the target: a path below a
    // plain file, a name that does not exist, and a folder. The missing one must not be created
    // either.
    for (const auto& target : {dir / "plain" / "quillmarsh", dir / "missing", dir.path()}) {
        SCOPED_TRACE(target.string());
        Status s = install_executable(target, elf);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message(), "无法安装更新包");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
    EXPECT_EQ(test::read_file(dir / "plain"), "not a folder");
}

}  // namespace
}  // namespace qm::platform
