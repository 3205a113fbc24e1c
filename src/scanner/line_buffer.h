#pragma once
// One line of a session file, taken from a buffered reader without holding an unbounded amount
// in memory: up to line_memory_limit bytes (line feed included) stay in memory, a longer line is
// staged whole in an unnamed temporary file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/temp_file.h"
#include "scanner_json/byte_reader.h"

namespace qm {

inline constexpr std::size_t line_memory_limit = 65536;

struct LineBuffer {
    // The line's bytes, final line feed included when there is one: in `memory` until the line
    // grows past line_memory_limit, then all of them in `file` (and `memory` is empty). A reused
    // file may hold older bytes past `length`: read it through LineReader.
    std::string memory;
    std::optional<TempFile> file;
    // Bytes the line occupies in the input, line feed included.
    std::uint64_t length = 0;
    // The line ended with a line feed (false: the input ended first).
    bool ended = false;

    bool in_file() const { return file.has_value(); }
};

// Reads up to and including the next line feed, or to the end of the input. At the end of the
// input the answer has length 0 and ended false. Errors of the reader or of the temporary file
// are returned (the temporary file is then released). A line that goes to a temporary file takes
// the one in `spare` when there is one (a file an earlier line is done with, written over from its
// start): creating and deleting a file for each long line cost more than writing it.
Result<LineBuffer> read_session_line(ByteReader& in, std::optional<TempFile>* spare = nullptr);

// Reads a line's content from its start: the memory as it is, or the temporary file rewound and
// read through a 64 KiB buffer. The line must outlive the reader.
class LineReader final : public ByteReader {
public:
    static Result<LineReader> open(LineBuffer& line);
    // Bytes held elsewhere, which must outlive the reader.
    static LineReader over(std::string_view bytes) { return LineReader(bytes); }
    // `length` bytes of the open file `fd` from `offset`, read again through a 64 KiB buffer
    // without moving the file's position.
    static LineReader over_file(int fd, const std::filesystem::path& name, std::uint64_t offset, std::uint64_t length);

    Result<std::string_view> fill() override;
    void consume(std::size_t n) override;

    // A read of the temporary file failed: an error of a reader over this one is then that
    // failure, not something wrong with the line's bytes.
    bool failed() const { return failed_; }

private:
    explicit LineReader(std::string_view memory) : memory_(memory) {}
    LineReader(TempFile& file, std::uint64_t length);
    explicit LineReader(BufferedReader file) : file_(std::move(file)) {}

    std::optional<MemoryReader> memory_;
    std::optional<BufferedReader> file_;
    bool failed_ = false;
};

}  // namespace qm
