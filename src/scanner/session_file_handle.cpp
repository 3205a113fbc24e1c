/*
 * Opens a session file into a handle that owns its descriptor, and positions readers over it.
 * Size, modification time and identity come from one fstat of the opened descriptor, so they
 * describe the file being read even if the path is later renamed. Every reader works on that one
 * descriptor, which reader_at repositions.
 */
#include "scanner/session_file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/fs_error.h"

namespace qm {
namespace {

Instant modification_time(const struct stat& st) {
    // Whole milliseconds: 1 s and 1999999 ns give 1001. A time that Instant cannot hold becomes
    // the default Instant.
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return Instant::from_ms(ms).value_or(Instant());
}

}  // namespace

Result<SessionFileHandle> SessionFileHandle::open(const std::filesystem::path& path) {
    // Read before the file is looked at: its times are compared with this moment.
    const std::int64_t clock_ns = system_clock_ns();
    int fd;
    do {
        // O_NONBLOCK lets a FIFO open at once, so that the S_ISREG check below can turn it away;
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fs_error(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        return fs_error(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fs_error(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return SessionFileHandle(fd, path, static_cast<std::uint64_t>(st.st_size), modification_time(st),
                             qm::settled_identity(st, clock_ns));
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
SessionFileHandle::SessionFileHandle(SessionFileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      modified_(other.modified_),
      identity_(other.identity_) {}

SessionFileHandle& SessionFileHandle::operator=(SessionFileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
        modified_ = other.modified_;
        identity_ = other.identity_;
    }
    return *this;
}

SessionFileHandle::~SessionFileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

Result<BufferedReader> SessionFileHandle::reader_at(std::uint64_t offset) {
    // Keeps size_ - offset from wrapping: with size 100, offset 150 becomes 100 and the reader
    // covers 0 bytes.
    if (offset > size_) offset = size_;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fs_error(path_, errno);
    return BufferedReader::from_fd(fd_, path_, size_ - offset);
}

Result<LineBuffer> read_header_line(SessionFileHandle& file) {
    QM_TRY_ASSIGN(BufferedReader reader, file.reader_at(0));
    return read_session_line(reader);
}

std::string file_name_text(const std::filesystem::path& path) { return path.filename().string(); }

}  // namespace qm
