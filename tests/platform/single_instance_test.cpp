/*
 * Runs real processes against a lock file and a Unix socket to check that one start holds the
 * instance and later ones hand their launch to it. A start ends as an InstanceLock, as HandedOver
 * or as an error, and children report which through their exit status. In the usual path the test
 * process holds the lock, starts a child, takes its launch through serve() or accept_pending(),
 * and then waits for the child. Other tests replace one side with a raw socket to play a foreign
 * user or a bad sender. The message encoding is tested by itself at the end.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/launch_message.h"
#include "support/child_process.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
using Acquired = std::variant<std::unique_ptr<InstanceLock>, HandedOver>;

// Needs no account on the machine, since chown and setresuid take plain numbers.
constexpr uid_t kOtherUid = 12345;

void expect_same(const SecondLaunch& got, const SecondLaunch& want) {
    EXPECT_EQ(got.arguments, want.arguments);
    EXPECT_EQ(got.working_folder, want.working_folder);
}

// What a child's start came to, as its exit status.
enum Outcome { kHandedOver = 0, kHolds = 1, kFailed = 2 };

// Folds the result into a small number, because an exit status is what a child can pass back. It
// only looks at the result, so a lock in it stays held by the caller.
int outcome(const Result<Acquired>& acquired) {
    if (!acquired.ok()) return kFailed;
    return std::holds_alternative<HandedOver>(*acquired) ? kHandedOver : kHolds;
}

// Moves the lock out, which makes the caller its owner: resetting the pointer lets the instance
// go. An error is recorded as a test failure with its chain, whereas a hand-over just gives null,
// so callers check for null.
std::unique_ptr<InstanceLock> holder(Result<Acquired> acquired) {
    if (!acquired.ok()) ADD_FAILURE() << acquired.error().chain();
    if (!acquired.ok() || !std::holds_alternative<std::unique_ptr<InstanceLock>>(*acquired)) return nullptr;
    return std::move(std::get<std::unique_ptr<InstanceLock>>(*acquired));
}

// On a listening socket, readable means that a connection waits to be accepted. A timeout (0) and
// a poll error (-1) both come back as false.
bool wait_readable(int fd, std::chrono::milliseconds wait = 20s) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

// Serves hand-overs until `count` launches arrived (or a generous time passed).
std::vector<SecondLaunch> serve(InstanceLock& lock, std::size_t count) {
    std::vector<SecondLaunch> got;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
        // The short wait returns to the loop condition about ten times a second, so the deadline
        // holds even if nobody connects. The result can then be shorter than `count`, which is why
        // callers check how many came.
        if (wait_readable(lock.socket_fd(), 100ms)) {
            lock.accept_pending([&](const SecondLaunch& launch) { got.push_back(launch); });
        }
    }
    return got;
}

// A plain connection to the socket, as any process of the user could make one.
int connect_raw(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    // send() may take part of the bytes, so the loop goes on from where it stopped. An error ends
    // it quietly because the instance may drop a sender midway; MSG_NOSIGNAL turns that into a
    // return value instead of a SIGPIPE that would kill the child.
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// True when the running instance answered the raw sender at all.
bool answered(int fd) {
    ::shutdown(fd, SHUT_WR);
    // With writing shut down, the instance sees the end of the message. The read then blocks until
    // a byte comes (answered) or the connection ends, where 0 or -1 counts as no answer.
    char c = 0;
    return ::recv(fd, &c, 1, 0) == 1;
}

// lstat looks at a link itself and not at its target. A missing path gives -1, which equals no
// mode.
int mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The group goes first, because a process that has given up root may no longer change it. Real,
// effective and saved ids are all set, so there is no way back: call this in a child process.
// Status 90 differs from what the children's bodies return.
void become_other_user() {
    if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
        ::_exit(90);
    }
}

class SingleInstance : public ::testing::Test {
protected:
    // The order of these members matters, as each path is built from the one before. `run` is not
    // created here, so a test can leave that to the first start or prepare the folder itself.
    test::TempDir dir;
    std::filesystem::path folder = dir / "run";
    std::filesystem::path socket = folder / "instance.sock";
    SecondLaunch first{{"quillmarsh"}, "/"};

    Result<Acquired> acquire(const SecondLaunch& self) { return acquire_single_instance(self, folder); }
    // Returns while the child is still starting. The caller has to serve the launch before it
    // waits for the child.
    pid_t hand_over_from_child(const SecondLaunch& self) {
        return test::start_child([&] { return outcome(acquire(self)); });
    }
};

TEST_F(SingleInstance, TheFirstStartHoldsAndASecondStartHandsItsLaunchOver) {
    auto lock = holder(acquire(first));
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(mode_of(folder), 0700);
    EXPECT_EQ(mode_of(socket), 0600);
    // Keeps the socket from leaking into programs that the instance executes.
    EXPECT_TRUE(::fcntl(lock->socket_fd(), F_GETFD) & FD_CLOEXEC);

    const SecondLaunch second{{"quillmarsh", "--background", "两个 词"}, "/home/someone/项目 一"};
    const pid_t child = hand_over_from_child(second);
    const std::vector<SecondLaunch> got = serve(*lock, 1);
    EXPECT_EQ(test::wait_child(child), kHandedOver);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], second);

    // Once the holder lets go, the next start holds.
    lock.reset();
    EXPECT_NE(holder(acquire(first)), nullptr);
}

TEST_F(SingleInstance, AStartAfterTheHolderEndedReplacesItsSocket) {
    // The holder ends without any clean-up: its socket stays behind, its lock goes with it.
    ASSERT_EQ(test::run_in_child([&] { return outcome(*new Result<Acquired>(acquire(first))); }), kHolds);
    // The child's result was allocated and not deleted, so no destructor ran and the socket file
    // outlived its process. The next start must tell this leftover from a live listener.
    ASSERT_EQ(mode_of(socket), 0600);

    auto lock = holder(acquire(first));
    ASSERT_NE(lock, nullptr);
    const pid_t child = hand_over_from_child({{"quillmarsh"}, "/tmp"});
    EXPECT_EQ(serve(*lock, 1).size(), 1u);
    EXPECT_EQ(test::wait_child(child), kHandedOver);
}

TEST_F(SingleInstance, SimultaneousFirstStartsLeaveExactlyOneHolder) {
    constexpr int kStarts = 6;
    // A pipe as a starting gate: read() returns once every write end is closed. Each child
    // therefore closes its inherited copy first, or it would wait on itself, and the parent's
    // close after the loop releases them.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        children.push_back(test::start_child([&, i] {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1);  // all start together when the gate closes
            const SecondLaunch self{{"quillmarsh", std::to_string(i)}, "/"};
            auto acquired = acquire(self);
            // Starts that do not hold end here with their outcome. In the holder, `acquired` stays
            // alive while it serves the others.
            if (outcome(acquired) != kHolds) return outcome(acquired);
            // The holder must hear from every other start, each once.
            std::set<std::string> heard;
            for (const SecondLaunch& launch : serve(*std::get<0>(*acquired), kStarts - 1)) {
                heard.insert(launch.arguments.at(1));
            }
            // With six starts the holder waits for five launches. Five different numbers without
            // its own mean that nobody was lost or repeated; otherwise 50, which is no Outcome,
            // makes the count of holders below fail.
            return heard.size() == kStarts - 1 && !heard.contains(std::to_string(i)) ? kHolds : 50;
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::multiset<int> outcomes;
    for (pid_t child : children) outcomes.insert(test::wait_child(child));
    EXPECT_EQ(outcomes.count(kHolds), 1u);
    EXPECT_EQ(outcomes.count(kHandedOver), static_cast<std::size_t>(kStarts - 1));
}

TEST_F(SingleInstance, TheRuntimeFolderMustBeOursAndPrivate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        const char* error;  // nullptr: the start holds and the folder is 0700
    };
    const std::vector<Case> cases = {
        {"another user's folder",
         [](const auto& f) {
             ::mkdir(f.c_str(), 0700);
             // Root could still write into this folder, so file permissions would not stop the
             // start; the owner has to be checked.
             ASSERT_EQ(::chown(f.c_str(), kOtherUid, kOtherUid), 0);
         },
         "运行文件夹属于其他用户："},
        {"a link to a folder of ours",
         [](const auto& f) {
             // The target is a folder of ours that would pass, so the refusal must come from the
             // link itself.
             std::filesystem::create_directory(f.string() + "-real");
             std::filesystem::create_directory_symlink(f.string() + "-real", f);
         },
         "无法准备运行文件夹："},
        {"a file", [](const auto& f) { test::write_file(f, ""); }, "无法准备运行文件夹："},
        {"another user's lock file",
         [](const auto& f) {
             ::mkdir(f.c_str(), 0700);
             test::write_file(f / "instance.lock", "");
             ASSERT_EQ(::chown((f / "instance.lock").c_str(), kOtherUid, kOtherUid), 0);
         },
         "单实例锁文件不属于当前用户："},
        {"our own folder, open to all",
         [](const auto& f) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 0777);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path f = dir / c.name;
        c.prepare(f);
        auto acquired = acquire_single_instance(first, f);
        if (c.error == nullptr) {
            EXPECT_EQ(outcome(acquired), kHolds);
            EXPECT_EQ(mode_of(f), 0700);
            continue;
        }
        ASSERT_FALSE(acquired.ok());
        EXPECT_TRUE(acquired.error().message().starts_with(c.error)) << acquired.error().message();
        // For the linked folder this looks through to the real one, so no socket may have been
        // made there either.
        EXPECT_FALSE(std::filesystem::exists(f / "instance.sock"));
    }
}

TEST_F(SingleInstance, TheFolderComesFromTheRuntimeDirElseTheDataHome) {
    const std::filesystem::path runtime = dir / "runtime";
    std::filesystem::create_directory(runtime);
    {
        test::EnvVar env("XDG_RUNTIME_DIR", runtime.c_str());
        auto lock = holder(acquire_single_instance(first));
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(mode_of(runtime / "io.quillmarsh.desktop" / "instance.sock"), 0600);
    }
    // Without a runtime folder: under the data home, here one whose socket path is longer than a
    // socket address can hold.
    const std::filesystem::path data = dir / std::string(120, 'd');
    test::EnvVar env("XDG_RUNTIME_DIR", nullptr);
    test::EnvVar data_home("XDG_DATA_HOME", data.c_str());
    auto lock = holder(acquire_single_instance(first));
    ASSERT_NE(lock, nullptr);
    const std::filesystem::path long_socket = data / "io.quillmarsh.desktop" / "run" / "instance.sock";
    // The folder name alone has 120 bytes, while sun_path holds 108 on Linux, so the full path
    // cannot be put in an address. lstat has no such limit and finds the socket there. The child
    // below must get past the same limit to connect.
    EXPECT_GT(long_socket.native().size(), sizeof(sockaddr_un::sun_path));
    EXPECT_EQ(mode_of(long_socket), 0600);
    const pid_t child = test::start_child([&] { return outcome(acquire_single_instance({{"x"}, "/"})); });
    EXPECT_EQ(serve(*lock, 1).size(), 1u);
    EXPECT_EQ(test::wait_child(child), kHandedOver);
}

TEST_F(SingleInstance, APeerOfAnotherUserIsNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto lock = holder(acquire(first));
    ASSERT_NE(lock, nullptr);
    // Only so that the other user can reach the socket at all.
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(folder.c_str(), 0711);
    ::chmod(socket.c_str(), 0666);
    const pid_t child = test::start_child([&] {
        become_other_user();
        const int fd = connect_raw(socket);
        // Status 3 keeps a failed connection apart from 0, which means connected but not answered.
        if (fd < 0) return 3;
        // A well-formed launch, sent through a folder and socket opened to everyone, so being from
        // another user is what is left to refuse it for.
        send_all(fd, *encode_launch({{"quillmarsh"}, "/"}));
        return answered(fd) ? 1 : 0;
    });
    ASSERT_TRUE(wait_readable(lock->socket_fd()));
    int heard = 0;
    lock->accept_pending([&](const SecondLaunch&) { ++heard; });
    EXPECT_EQ(test::wait_child(child), 0);
    EXPECT_EQ(heard, 0);
}

TEST_F(SingleInstance, ALaunchIsNotGivenToAListenerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Ours and private, so the start gets past the folder check and as far as the listener.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Two signals between the processes: a byte on `ready` says that the child listens, and
    // closing `done` says that the parent's start is over. Each side closes the ends it does not
    // use, so that a read ends when the other side goes away.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    // Holds the lock and listens on the socket, but as another user.
    const pid_t child = test::start_child([&] {
        ::close(ready[0]);
        ::close(done[1]);
        const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        // With the lock taken here, the parent's start cannot become the holder and has to turn to
        // the socket.
        if (::flock(lock, LOCK_EX) != 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            return 3;
        }
        // Changes user after the files are made, so they still belong to us, but before listen(),
        // because Linux records there the credentials that a connecting peer sees.
        become_other_user();
        if (::listen(fd, 4) != 0) return 3;
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(done[0], &c, 1);
        // The socket does not block, so this fails at once if nobody connected. A connection whose
        // sender has already left can still be accepted, and reading a byte from it would mean
        // that launch data was sent.
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) return 4;  // nobody came
        return ::recv(peer, &c, 1, MSG_DONTWAIT) > 0 ? 1 : 0;
    });
    ::close(ready[1]);
    ::close(done[0]);
    char c;
    // If the child fails early, its end of the pipe closes and the read gives 0, so the test stops
    // here instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto acquired = acquire(first);
    ::close(done[1]);
    EXPECT_EQ(test::wait_child(child), 0);
    ASSERT_FALSE(acquired.ok());
    EXPECT_EQ(acquired.error().message(), "Quillmarsh 的单实例套接字属于其他用户");
}

TEST_F(SingleInstance, BadSendersAreDroppedAndTheInstanceServesOn) {
    auto lock = holder(acquire(first));
    ASSERT_NE(lock, nullptr);
    struct Sender {
        const char* name;
        std::function<void(int fd)> send;
    };
    // The unfinished message is built with an explicit length of 12: the slash, a zero byte and
    // the ten letters. Without the length the string would stop at the first zero.
    const std::vector<Sender> senders = {
        {"over the limit",
         [](int fd) { send_all(fd, "/" + std::string(1, '\0') + std::string(4 * kMaxLaunchMessageBytes, 'a') + '\0'); }},
        {"a message without its end", [](int fd) { send_all(fd, std::string("/\0quillmarsh", 12)); }},
        {"nothing at all", [](int) {}},
        {"silence on an open connection", [](int fd) {
             // Nothing is sent and writing is not shut down, so the instance sees no end of
             // message and must stop waiting by itself.
             char c;
             (void)::recv(fd, &c, 1, 0);  // until the instance gives up on it
         }},
    };
    for (const Sender& s : senders) {
        SCOPED_TRACE(s.name);
        const pid_t child = test::start_child([&] {
            const int fd = connect_raw(socket);
            if (fd < 0) return 3;
            s.send(fd);
            return answered(fd) ? 1 : 0;
        });
        ASSERT_TRUE(wait_readable(lock->socket_fd()));
        int heard = 0;
        lock->accept_pending([&](const SecondLaunch&) { ++heard; });
        EXPECT_EQ(heard, 0);
        EXPECT_EQ(test::wait_child(child), 0);
    }
    // An ordinary launch through the same lock shows that none of the bad senders stopped the
    // service.
    const pid_t child = hand_over_from_child({{"quillmarsh"}, "/"});
    EXPECT_EQ(serve(*lock, 1).size(), 1u);
    EXPECT_EQ(test::wait_child(child), kHandedOver);
}

TEST_F(SingleInstance, ALaunchTooLongToSendIsRefusedBeforeSending) {
    auto lock = holder(acquire(first));
    ASSERT_NE(lock, nullptr);
    // One argument already fills the limit, so the folder and the separators push the message over
    // it.
    const SecondLaunch huge{{"quillmarsh", std::string(kMaxLaunchMessageBytes, 'x')}, "/"};
    auto acquired = acquire(huge);
    ASSERT_FALSE(acquired.ok());
    EXPECT_EQ(acquired.error().message(), "启动参数过长，无法交给正在运行的 Quillmarsh");
    // A zero wait just looks: no connection is pending, so the refusal came before connecting.
    EXPECT_FALSE(wait_readable(lock->socket_fd(), 0ms));
}

TEST(LaunchMessage, CarriesTheFolderAndEveryArgumentWithinItsLimit) {
    // The folder and each argument take their bytes plus one ending zero. In the last case that is
    // 1 for the empty folder, 2 for "a" and the limit minus 3 for the long argument, which adds up
    // to the limit.
    const std::vector<SecondLaunch> launches = {
        {{}, ""},
        {{"quillmarsh", "", "--background", "带 空格"}, "/home/someone"},
        {{"a", std::string(kMaxLaunchMessageBytes - 4, 'x')}, ""},  // exactly at the limit
    };
    for (const SecondLaunch& launch : launches) {
        const auto bytes = encode_launch(launch);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_LE(bytes->size(), kMaxLaunchMessageBytes);
        const auto back = decode_launch(*bytes);
        ASSERT_TRUE(back.has_value());
        expect_same(*back, launch);
    }
    // One more byte than the case above, so one over the limit.
    EXPECT_FALSE(encode_launch({{"a", std::string(kMaxLaunchMessageBytes - 3, 'x')}, ""}));
    // A zero ends each part, so "a\0b" would read back as two arguments.
    EXPECT_FALSE(encode_launch({{std::string("a\0b", 3)}, "/"}));
    // No bytes at all, a folder without its ending zero, and one byte over the limit.
    for (const std::string& bytes : {std::string(), std::string("/"), std::string(kMaxLaunchMessageBytes + 1, '\0')}) {
        EXPECT_FALSE(decode_launch(bytes)) << bytes.size();
    }
}

}  // namespace
}  // namespace qm::platform
