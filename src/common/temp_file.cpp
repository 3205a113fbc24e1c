/*
 * Provides a read-write temporary file that has no name once it is handed out, so the kernel frees
 * its space when the last descriptor closes. Creation tries O_TMPFILE first and falls back to a
 * named file that is unlinked at once. Writing and reading share one file offset, so rewind() must
 * come between them. The folder is kept for error messages, as the file has no path of its own.
 */
#include "common/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/fs_error.h"

namespace qm {

Result<TempFile> TempFile::create() {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and gives /tmp.
    const bool set = env != nullptr && *env != '\0';
    return create_in(set ? std::filesystem::path(env) : std::filesystem::path("/tmp"));
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, dir);
    // EOPNOTSUPP: the file system lacks O_TMPFILE; EISDIR: the kernel does.
    if (errno == EOPNOTSUPP || errno == EISDIR) return create_unlinked_in(dir);
    return fs_error(dir, errno);
}

Result<TempFile> TempFile::create_unlinked_in(const std::filesystem::path& dir) {
    std::string name = (dir / "quillmarsh-XXXXXX").string();
    // mkostemp creates the file with mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fs_error(dir, errno);
    if (::unlink(name.c_str()) != 0) {
        // Saved because close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        return fs_error(name, err);
    }
    return TempFile(fd, dir);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), dir_(std::move(other.dir_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        close_fd();
        fd_ = std::exchange(other.fd_, -1);
        dir_ = std::move(other.dir_);
    }
    return *this;
}

TempFile::~TempFile() { close_fd(); }

void TempFile::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status TempFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fs_error(dir_, errno);
        }
        // A write may take only part of the bytes: if 4 of 10 are written, the next round sends
        // the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

Status TempFile::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return fs_error(dir_, errno);
    return ok();
}

Result<std::size_t> TempFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        // The count can be less than `size`; 0 means the end of the file, or that `size` was 0.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fs_error(dir_, errno);
    }
}

Result<std::uint64_t> TempFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fs_error(dir_, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace qm
