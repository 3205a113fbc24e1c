#include "platform/installer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/fs_error.h"
#include "common/hex.h"
#include "common/sodium_ready.h"
#include "common/unique_fd.h"

namespace qm::platform {
namespace {

constexpr const char* kInstallFailed = "无法安装更新包";
constexpr const char* kNotAnExecutable = "更新包不是本平台的可执行程序";
constexpr int kCreateAttempts = 16;

// The parts of an ELF header that say which systems can run it: magic, class, byte order and
// (at offset 18) the machine.
constexpr std::size_t kElfHeaderBytes = 20;
using ElfKind = std::array<unsigned char, 8>;

std::optional<ElfKind> elf_kind(std::string_view header) {
    if (header.size() < kElfHeaderBytes || header.substr(0, 4) != "\x7f" "ELF") return std::nullopt;
    ElfKind kind{};
    std::memcpy(kind.data(), header.data(), 6);
    std::memcpy(kind.data() + 6, header.data() + 18, 2);
    return kind;
}

Error install_error(const std::filesystem::path& path, int errno_value) {
    return Error::wrap(kInstallFailed, fs_error(path, errno_value));
}

Status read_header(const std::filesystem::path& file, std::string& header) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return install_error(file, errno);
    header.assign(kElfHeaderBytes, '\0');
    ssize_t n = 0;
    do {
        n = ::pread(fd.get(), header.data(), header.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return install_error(file, errno);
    header.resize(static_cast<std::size_t>(n));
    return ok();
}

Status write_all(int fd, std::string_view bytes, const std::filesystem::path& file) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return install_error(file, errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

// A new file beside the target that nobody else can have opened.
Result<UniqueFd> create_beside(const std::filesystem::path& target, std::filesystem::path& created) {
    if (!sodium_ready()) return Error(kInstallFailed);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::array<unsigned char, 6> random{};
        randombytes_buf(random.data(), random.size());
        created = target.parent_path() /
                  ("." + target.filename().string() + ".update-" + to_hex(random.data(), random.size()));
        UniqueFd fd(::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (fd.valid()) return fd;
        if (errno != EEXIST) return install_error(created, errno);
    }
    return install_error(target.parent_path(), EEXIST);
}

// Writes, gives owner and mode, syncs and closes the new file.
Status fill(UniqueFd fd, const std::filesystem::path& file, std::string_view bytes, const struct stat& old) {
    QM_TRY(write_all(fd.get(), bytes, file));
    // Keeping the owner can only work with the right to give files away; otherwise the installing
    // user owns the new file, which is what running it needs anyway.
    if (fchown(fd.get(), old.st_uid, old.st_gid) != 0) (void)fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
    // After fchown, which clears set-user-id bits.
    if (fchmod(fd.get(), old.st_mode & 07777) != 0) return install_error(file, errno);
    if (fsync(fd.get()) != 0) return install_error(file, errno);
    if (fd.close() != 0) return install_error(file, errno);
    return ok();
}

}  // namespace

Status install_executable(const std::filesystem::path& target_path, std::string_view bytes) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(target_path, ec);
    if (ec) return Error::wrap(kInstallFailed, fs_error(target_path, ec));
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return install_error(target, errno);
    if (!S_ISREG(old.st_mode)) return install_error(target, EINVAL);

    std::string old_header;
    QM_TRY(read_header(target, old_header));
    const auto new_kind = elf_kind(bytes);
    if (!new_kind || new_kind != elf_kind(old_header)) return Error(kNotAnExecutable);

    std::filesystem::path temp;
    QM_TRY_ASSIGN(UniqueFd fd, create_beside(target, temp));
    Status written = fill(std::move(fd), temp, bytes, old);
    if (written.ok() && ::rename(temp.c_str(), target.c_str()) != 0) written = install_error(target, errno);
    if (!written.ok()) {
        ::unlink(temp.c_str());
        return written;
    }

    // The new executable is in place and is what the restart will run; a folder that cannot be
    // synced only leaves the rename less certain to survive a power loss, so it is not a failure.
    UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)fsync(dir.get());
    return ok();
}

}  // namespace qm::platform
