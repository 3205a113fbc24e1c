#pragma once
// Buffered byte input in the manner of a buffered reader: the caller looks at the bytes the buffer
// holds, takes what it wants and marks it consumed. Session lines and the JSON inside them are
// read this way, so a line never has to be held whole to be read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace qm {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // The buffered bytes not yet consumed, refilling the buffer first when it is empty; empty at
    // the end of the input. The view stays valid until the next call of fill or consume.
    virtual Result<std::string_view> fill() = 0;
    // Marks the first `n` bytes of the last fill as consumed (n at most its size).
    virtual void consume(std::size_t n) = 0;
};

// Bytes already in memory: one fill gives them all.
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(std::string_view bytes) : rest_(bytes) {}
    Result<std::string_view> fill() override { return rest_; }
    void consume(std::size_t n) override { rest_.remove_prefix(n); }

private:
    std::string_view rest_;
};

// One read of the open file `fd` (not owned) into `buffer`: at its current position, or at `at`
// without moving it. Retried when interrupted; 0 at the end of the file; an error names `name`.
// Counted in BufferedReader::fd_bytes_read().
Result<std::size_t> read_fd(int fd, const std::filesystem::path& name, char* buffer, std::size_t size,
                            std::optional<std::uint64_t> at = std::nullopt);

// A fixed buffer in front of a read function, optionally stopping after `limit` bytes.
class BufferedReader final : public ByteReader {
public:
    static constexpr std::size_t default_capacity = 8192;
    // Reads up to `size` bytes into `buffer`; 0 at the end of the input.
    using ReadFn = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

    explicit BufferedReader(ReadFn read, std::optional<std::uint64_t> limit = std::nullopt,
                            std::size_t capacity = default_capacity);
    // Reads the open file `fd` (not owned) from its current position; `name` is what its read
    // errors name.
    static BufferedReader from_fd(int fd, std::filesystem::path name,
                                  std::optional<std::uint64_t> limit = std::nullopt);
    // Reads `length` bytes of the open file `fd` (not owned) from `offset`, leaving its position
    // alone.
    static BufferedReader from_fd_at(int fd, std::filesystem::path name, std::uint64_t offset, std::uint64_t length,
                                     std::size_t capacity = default_capacity);
    // Bytes all read_fd calls (and so all from_fd readers) of this process have read so far: lets
    // a benchmark check that a rescan reads only what was appended.
    static std::uint64_t fd_bytes_read();

    Result<std::string_view> fill() override;
    void consume(std::size_t n) override;

private:
    ReadFn read_;
    std::optional<std::uint64_t> left_;  // bytes still allowed, when limited
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace qm
