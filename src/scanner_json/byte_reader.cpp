/*
 * Supplies buffered bytes from a read function, with two factories that wrap a file descriptor. A
 * caller alternates fill and consume, and the read function runs again only once everything
 * buffered has been consumed. Both descriptor readers go through read_fd, which adds to one
 * process-wide byte counter.
 */
#include "scanner_json/byte_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "common/fs_error.h"

namespace qm {
namespace {

// One relaxed add per buffer refill: no measurable cost.
std::atomic<std::uint64_t> fd_bytes{0};

}  // namespace

BufferedReader::BufferedReader(ReadFn read, std::optional<std::uint64_t> limit, std::size_t capacity)
    : read_(std::move(read)), left_(limit), buffer_(new char[capacity]), capacity_(capacity) {}

Result<std::size_t> read_fd(int fd, const std::filesystem::path& name, char* buffer, std::size_t size,
                            std::optional<std::uint64_t> at) {
    for (;;) {
        const ssize_t n = at ? ::pread(fd, buffer, size, static_cast<off_t>(*at)) : ::read(fd, buffer, size);
        if (n >= 0) {
            fd_bytes.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            return static_cast<std::size_t>(n);
        }
        // Only an interrupted call goes round again; any other failure is returned at once and
        // adds nothing to the counter.
        if (errno != EINTR) return fs_error(name, errno);
    }
}

BufferedReader BufferedReader::from_fd(int fd, std::filesystem::path name, std::optional<std::uint64_t> limit) {
    auto read = [fd, name = std::move(name)](char* buffer, std::size_t size) {
        return read_fd(fd, name, buffer, size);
    };
    return BufferedReader(std::move(read), limit);
}

BufferedReader BufferedReader::from_fd_at(int fd, std::filesystem::path name, std::uint64_t offset,
                                          std::uint64_t length, std::size_t capacity) {
    // The lambda is mutable because it carries its own offset from call to call. The offset moves
    // by the bytes actually read, so a short read leaves no gap and a failed one can be repeated
    // at the same place.
    auto read = [fd, name = std::move(name), at = offset](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
        QM_TRY_ASSIGN(const std::size_t n, read_fd(fd, name, buffer, size, at));
        at += n;
        return n;
    };
    return BufferedReader(std::move(read), length, capacity);
}

std::uint64_t BufferedReader::fd_bytes_read() { return fd_bytes.load(std::memory_order_relaxed); }

Result<std::string_view> BufferedReader::fill() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        std::size_t want = capacity_;
        // With a limit of 10000 and a capacity of 8192, full reads ask for 8192, then 1808; after
        // that the read function is no longer called and the view is empty.
        if (left_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *left_));
        if (want > 0) {
            QM_TRY_ASSIGN(const std::size_t got, read_(buffer_.get(), want));
            end_ = got;
            // Charged with what arrived, not what was asked for, so short reads do not use up the
            // limit early.
            if (left_) *left_ -= got;
        }
    }
    return std::string_view(buffer_.get() + begin_, end_ - begin_);
}

// Clamped so that begin_ never passes end_, which would make the size computed in fill wrap
// around.
void BufferedReader::consume(std::size_t n) { begin_ = std::min(begin_ + n, end_); }

}  // namespace qm
