#pragma once
// An unnamed temporary file, open for reading and writing, that the system deletes when it is closed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace qm {

class TempFile {
public:
    // In the system temporary folder: TMPDIR when set and not empty, else /tmp.
    static Result<TempFile> create();
    // In `dir`: O_TMPFILE, or where the file system lacks it a mkstemp file unlinked at once.
    static Result<TempFile> create_in(const std::filesystem::path& dir);
    // The mkstemp fallback alone, so that it can be exercised where O_TMPFILE works.
    static Result<TempFile> create_unlinked_in(const std::filesystem::path& dir);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Writes all of `bytes` at the current position.
    Status write_all(std::string_view bytes);
    // Moves the position back to the start.
    Status rewind();
    // Reads up to `size` bytes at the current position; 0 at the end of the file.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // The current length of the file in bytes.
    Result<std::uint64_t> size() const;
    int fd() const { return fd_; }

private:
    TempFile(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}
    void close_fd();

    int fd_ = -1;
    std::filesystem::path dir_;  // named in error messages: the file itself has no name
};

}  // namespace qm
