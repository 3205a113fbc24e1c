#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "common/fs_error.h"
#include "common/unique_fd.h"
#include "platform/app_id.h"
#include "platform/folders.h"
#include "platform/launch_message.h"
#include "platform/private_folder.h"

namespace qm::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Acquired = std::variant<std::unique_ptr<InstanceLock>, HandedOver>;
using namespace std::chrono_literals;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kFallbackFolder = "run";
constexpr char kAccepted = 'k';
constexpr int kBacklog = 16;

// A later start waits this long for the lock's holder to listen, and then for its answer.
constexpr auto kListenWait = 5s;
constexpr auto kConnectWait = 1s;
constexpr auto kAnswerWait = 10s;
// The running instance gives one sender this long to deliver its message.
constexpr auto kReceiveWait = 1s;
// Hand-overs served per call, so that a flood of senders cannot hold the event loop.
constexpr int kAcceptsPerCall = 16;

constexpr const char* kLockFailed = "无法打开单实例锁文件：";
constexpr const char* kForeignLock = "单实例锁文件不属于当前用户：";
constexpr const char* kListenFailed = "无法建立单实例套接字：";
constexpr const char* kTooLong = "启动参数过长，无法交给正在运行的 Quillmarsh";
constexpr const char* kNoAnswer = "Quillmarsh 已在运行，但没有响应";
constexpr const char* kRefused = "Quillmarsh 已在运行，但没有接受这次启动";
constexpr const char* kForeignListener = "Quillmarsh 的单实例套接字属于其他用户";

struct RuntimeFolder {
    std::filesystem::path path;
    bool create_parents = false;
};

Result<RuntimeFolder> resolve_runtime_folder(std::filesystem::path given) {
    if (!given.empty()) return RuntimeFolder{std::move(given), true};
    // The runtime folder itself belongs to the session and is never made here.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return RuntimeFolder{std::filesystem::path(runtime) / kAppId, false};
    }
    QM_TRY_ASSIGN(std::filesystem::path data, app_data_folder());
    return RuntimeFolder{data / kFallbackFolder, true};
}

// The socket is reached through the open folder: the name stays far below the 108 bytes of an
// address however long the folder's path is, and it names the folder that was checked.
sockaddr_un socket_address(int folder_fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", folder_fd, kSocketName);
    return addr;
}

Error prefixed(const char* text, const std::filesystem::path& path, int errno_value) {
    const Error cause = fs_error(path, errno_value);
    return Error(text + cause.message(), cause.code());
}

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
    return cred.uid;
}

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

Result<UniqueFd> open_lock_file(int folder_fd, const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kLockName;
    UniqueFd fd(::openat(folder_fd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) return prefixed(kLockFailed, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return prefixed(kLockFailed, path, errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Error(kForeignLock + path.string());
    return fd;
}

// True when this process now holds the lock.
Result<bool> try_lock(int lock_fd, const std::filesystem::path& folder) {
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return prefixed(kLockFailed, folder / kLockName, errno);
    }
    return true;
}

Result<UniqueFd> listen_in(int folder_fd, const std::filesystem::path& folder) {
    const std::filesystem::path shown = folder / kSocketName;
    // We hold the lock, so whatever carries the name was left by an instance that has ended.
    if (::unlinkat(folder_fd, kSocketName, 0) != 0 && errno != ENOENT) return prefixed(kListenFailed, shown, errno);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return prefixed(kListenFailed, shown, errno);
    const sockaddr_un addr = socket_address(folder_fd);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::fchmodat(folder_fd, kSocketName, 0600, 0) != 0 || ::listen(fd.get(), kBacklog) != 0) {
        return prefixed(kListenFailed, shown, errno);
    }
    return fd;
}

// The whole message of one sender, or none when it is too long, broken off or too slow.
std::optional<std::string> receive_message(int fd) {
    const auto give_up = Clock::now() + kReceiveWait;
    std::string bytes;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return bytes;
        if (n > 0) {
            if (static_cast<std::size_t>(n) > kMaxLaunchMessageBytes - bytes.size()) return std::nullopt;
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
    }
}

class SocketInstanceLock final : public InstanceLock {
public:
    SocketInstanceLock(UniqueFd folder, UniqueFd lock, UniqueFd listener)
        : folder_(std::move(folder)), lock_(std::move(lock)), listener_(std::move(listener)) {}
    ~SocketInstanceLock() override {
        // Still under the lock, so the name cannot be a newer instance's yet.
        ::unlinkat(folder_.get(), kSocketName, 0);
    }

    int socket_fd() const override { return listener_.get(); }

    void accept_pending(const std::function<void(const SecondLaunch&)>& on_launch) override {
        for (int served = 0; served < kAcceptsPerCall; ++served) {
            UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!peer.valid()) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            if (peer_uid(peer.get()) != ::geteuid()) continue;
            const std::optional<std::string> bytes = receive_message(peer.get());
            if (!bytes) continue;
            const std::optional<SecondLaunch> launch = decode_launch(*bytes);
            if (!launch) continue;
            (void)::send(peer.get(), &kAccepted, 1, MSG_NOSIGNAL);
            peer.reset();
            on_launch(*launch);
        }
    }

private:
    UniqueFd folder_;
    UniqueFd lock_;
    UniqueFd listener_;
};

enum class Delivery { Delivered, NotListening };

Result<Delivery> hand_over(int folder_fd, const std::filesystem::path& folder, const std::string& message) {
    const std::filesystem::path shown = folder / kSocketName;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Error::wrap(kNoAnswer, fs_error(shown, errno));
    // Bounds the wait for room in a full backlog; the send is far smaller than the socket buffer.
    set_timeout(fd.get(), SO_SNDTIMEO, kConnectWait);
    const sockaddr_un addr = socket_address(folder_fd);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Not yet bound, not yet listening, or a name left by an instance that has ended.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) {
            return Delivery::NotListening;
        }
        return Error::wrap(kNoAnswer, fs_error(shown, errno));
    }
    if (peer_uid(fd.get()) != ::geteuid()) return Error(kForeignListener);

    std::string_view rest = message;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::wrap(kNoAnswer, fs_error(shown, errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd.get(), SHUT_WR);

    set_timeout(fd.get(), SO_RCVTIMEO, kAnswerWait);
    char answer = 0;
    ssize_t n = 0;
    do {
        n = ::recv(fd.get(), &answer, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && answer == kAccepted) return Delivery::Delivered;
    if (n >= 0) return Error(kRefused);
    return Error::wrap(kNoAnswer, fs_error(shown, errno));
}

}  // namespace

Result<Acquired> acquire_single_instance(const SecondLaunch& self, std::filesystem::path runtime_folder) {
    QM_TRY_ASSIGN(RuntimeFolder where, resolve_runtime_folder(std::move(runtime_folder)));
    QM_TRY_ASSIGN(UniqueFd folder, open_private_folder(where.path, where.create_parents));
    QM_TRY_ASSIGN(UniqueFd lock, open_lock_file(folder.get(), where.path));

    std::optional<std::string> message;
    const auto give_up = Clock::now() + kListenWait;
    while (true) {
        // Of two starts at the same moment exactly one gets the lock; the other hands over once
        // the holder listens, or takes the lock itself if the holder ends first.
        QM_TRY_ASSIGN(const bool held, try_lock(lock.get(), where.path));
        if (held) {
            QM_TRY_ASSIGN(UniqueFd listener, listen_in(folder.get(), where.path));
            return Acquired(std::make_unique<SocketInstanceLock>(std::move(folder), std::move(lock), std::move(listener)));
        }
        if (!message) {
            message = encode_launch(self);
            if (!message) return Error(kTooLong);
        }
        QM_TRY_ASSIGN(const Delivery delivery, hand_over(folder.get(), where.path, *message));
        if (delivery == Delivery::Delivered) return Acquired(HandedOver{});
        if (Clock::now() >= give_up) return Error(kNoAnswer);
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace qm::platform
