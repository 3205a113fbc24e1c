/*
 * Writes a package to a freshly created, randomly named file and reads such a file back. The
 * StagedPackage holder takes charge of the file as soon as it exists, so an early return deletes
 * it, while success moves the holder to the caller.
 */
#include "updates/package_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/fs_error.h"
#include "common/sodium_ready.h"
#include "common/unique_fd.h"

namespace qm {
namespace {

constexpr int kNameAttempts = 64;

std::string random_name() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    // The array's size counts its closing NUL, so one is taken off: the index runs from 0 to 61
    // over the 62 characters.
    for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)];
    return name;
}

Result<std::filesystem::path> staging_folder(const std::filesystem::path& folder) {
    if (!folder.empty()) return folder;
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return fs_error("TMPDIR", ec);
    return temp;
}

Status write_and_sync(UniqueFd& fd, const std::filesystem::path& path, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes. If 60 of 100 are accepted, the view shrinks to
        // the other 40 and the loop goes on.
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fs_error(path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fs_error(path, errno);
    // Closed by hand because a destructor could not report a failing close to the caller.
    if (fd.close() != 0) return fs_error(path, errno);
    return ok();
}

}  // namespace

Result<StagedPackage> stage_update_package(std::string_view bytes, const std::filesystem::path& folder) {
    // The random source in random_name comes from libsodium, which must be initialised first.
    if (!sodium_ready()) return Error("无法生成暂存文件名");
    QM_TRY_ASSIGN(const std::filesystem::path dir, staging_folder(folder));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::filesystem::path path = dir / random_name();
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            // Only a name already taken is worth another draw; any other error would not be cured
            // by a new name.
            if (errno == EEXIST) continue;
            return fs_error(path, errno);
        }
        // From here the file is ours: the holder removes it whatever happens next.
        StagedPackage staged(path);
        QM_TRY(write_and_sync(fd, path, bytes));
        return staged;
    }
    // Reached only when all 64 names were taken.
    return fs_error(dir, EEXIST);
}

Result<std::string> read_staged_package(const StagedPackage& staged) {
    const std::filesystem::path& path = staged.path();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fs_error(path, errno);
    struct stat info {};
    // Asked of the open descriptor, not the path, so the type checked is that of the file being
    // read.
    if (::fstat(fd.get(), &info) != 0) return fs_error(path, errno);
    if (!S_ISREG(info.st_mode)) return fs_error(path, EINVAL);
    std::string bytes;
    // The size only saves reallocations; the loop below reads until end of file whatever it says.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fs_error(path, errno);
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace qm
