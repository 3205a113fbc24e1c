#pragma once
// The lines of a session file after its header, each parsed straight from the file: the JSON
// reader takes a line's bytes from the read buffer, which ends the line after its line feed. A
// line of up to `keep` bytes is always still in the buffer when it has been read, so its second
// reading (the user text of a prompt line) costs nothing; a longer one is read again from the
// file. Nothing is staged or copied, and memory stays at the buffer however long a line is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "scanner/line_buffer.h"
#include "scanner_json/byte_reader.h"

namespace qm {

// Bytes read from the file at a time, and the longest line always held whole.
inline constexpr std::size_t session_read_buffer = 256 * 1024;

class SessionLines final : public ByteReader {
public:
    // Reads the open file `fd` (not owned; its position is left alone) from `offset` up to `end`
    // through a buffer of `capacity` bytes, which must exceed `keep`.
    SessionLines(int fd, std::filesystem::path name, std::uint64_t offset, std::uint64_t end,
                 std::size_t capacity = session_read_buffer, std::size_t keep = line_memory_limit);

    // No line starts before `end`.
    bool at_end() const { return offset_of(begin_) >= end_; }

    // The current line's bytes from where the last consume left off, up to and including its
    // line feed; empty once that is consumed or the input ends.
    Result<std::string_view> fill() override;
    void consume(std::size_t n) override;

    struct LineEnd {
        std::uint64_t length = 0;  // bytes the line occupies, line feed included
        bool ended = false;        // false: the input ended first
    };
    // Passes over what is left of the current line, wherever its reader stopped, and starts the
    // next one.
    Result<LineEnd> finish_line();

    // A reader of the line finish_line just passed over, from its start: the buffer's copy while
    // it holds the whole line, else the file read again. Valid until the next fill.
    LineReader reread() const;

    // A read of the file failed: the error of a reader over this one is then that failure.
    bool failed() const { return failed_; }

private:
    std::uint64_t offset_of(std::size_t index) const { return pos_ - (filled_ - index); }
    Status refill();

    int fd_;
    std::filesystem::path name_;
    std::uint64_t end_;
    std::size_t capacity_;
    std::size_t keep_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;   // first byte not yet consumed
    std::size_t filled_ = 0;  // bytes in the buffer
    std::uint64_t pos_;       // file offset just after the buffer's bytes

    // The current line.
    std::uint64_t line_start_;
    std::size_t line_index_ = 0;      // where it starts in the buffer, while `held_`
    bool held_ = true;                // every byte of it so far is still in the buffer
    std::optional<std::size_t> feed_; // its line feed's index, once seen in the buffer
    std::size_t searched_ = 0;        // the buffer holds no line feed of it before this index
    bool done_ = false;               // its line feed has been consumed
    bool failed_ = false;

    // The line finish_line last passed over.
    std::uint64_t last_start_ = 0;
    std::uint64_t last_length_ = 0;
    std::optional<std::string_view> last_held_;
};

}  // namespace qm
