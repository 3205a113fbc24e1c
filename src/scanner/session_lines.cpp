/*
 * Serves a file line by line out of one buffer that positional reads refill. A parser pulls bytes
 * with fill and consume; the caller then calls finish_line, which skips what the parser left and
 * resets the state for the next line. Until the next fill, reread can go over the finished line
 * again. Indices count within the buffer and offsets within the file, with pos_ tying the two
 * together.
 */
#include "scanner/session_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qm {

// A capacity of at least keep + 1 leaves room to read after any kept part, and an end never below
// the offset keeps end_ - pos_ from wrapping.
SessionLines::SessionLines(int fd, std::filesystem::path name, std::uint64_t offset, std::uint64_t end,
                           std::size_t capacity, std::size_t keep)
    : fd_(fd),
      name_(std::move(name)),
      end_(std::max(offset, end)),
      capacity_(std::max(capacity, keep + 1)),
      keep_(keep),
      buffer_(new char[capacity_]),
      pos_(offset),
      line_start_(offset) {}

Status SessionLines::refill() {
    // The current line's bytes so far stay in the buffer while it may still fit; they hold no line
    // feed, or the line would be done.
    const std::size_t kept = held_ ? filled_ - line_index_ : 0;
    // Runs only when all buffered bytes are consumed, so the kept ones serve reread alone. With
    // keep_ 100, a line's first 60 bytes move to the front and the read lands at index 60; at 100
    // bytes held_ is dropped and reread goes to the file.
    if (held_ && kept < keep_) {
        std::memmove(buffer_.get(), buffer_.get() + line_index_, kept);
        line_index_ = 0;
        begin_ = filled_ = searched_ = kept;
    } else {
        held_ = false;
        begin_ = filled_ = searched_ = 0;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - filled_, end_ - pos_));
    if (want == 0) return ok();
    QM_TRY_ASSIGN(const std::size_t got, read_fd(fd_, name_, buffer_.get() + filled_, want, pos_));
    filled_ += got;
    pos_ += got;
    if (got == 0) end_ = pos_;  // the file is shorter than it was: its end comes early
    return ok();
}

Result<std::string_view> SessionLines::fill() {
    if (done_) return std::string_view();
    if (begin_ == filled_) {
        Status read = refill();
        if (!read) {
            failed_ = true;
            return std::move(read).error();
        }
        if (begin_ == filled_) return std::string_view();
    }
    if (!feed_) {
        // Bytes already searched are not scanned again when a parser consumes a long line in small
        // steps.
        searched_ = std::max(searched_, begin_);
        const void* feed = std::memchr(buffer_.get() + searched_, '\n', filled_ - searched_);
        if (feed != nullptr) feed_ = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get());
        else searched_ = filled_;
    }
    const std::size_t stop = feed_ ? *feed_ + 1 : filled_;
    return std::string_view(buffer_.get() + begin_, stop - begin_);
}

void SessionLines::consume(std::size_t n) {
    begin_ = std::min(begin_ + n, filled_);
    // The line is over only once its line feed is consumed, not when it is first seen; from then
    // on fill answers empty until finish_line.
    if (feed_ && begin_ > *feed_) done_ = true;
}

Result<SessionLines::LineEnd> SessionLines::finish_line() {
    while (!done_) {
        QM_TRY_ASSIGN(const std::string_view rest, fill());
        if (rest.empty()) break;
        consume(rest.size());
    }
    // Measured in file offsets, so it also holds for a line longer than the buffer, whose start is
    // long gone from it.
    const LineEnd end{offset_of(begin_) - line_start_, done_};
    last_start_ = line_start_;
    last_length_ = end.length;
    if (held_) last_held_ = std::string_view(buffer_.get() + line_index_, static_cast<std::size_t>(end.length));
    else last_held_.reset();

    line_start_ = offset_of(begin_);
    line_index_ = begin_;
    held_ = true;
    feed_.reset();
    searched_ = begin_;
    done_ = false;
    return end;
}

LineReader SessionLines::reread() const {
    if (last_held_) return LineReader::over(*last_held_);
    return LineReader::over_file(fd_, name_, last_start_, last_length_);
}

}  // namespace qm
