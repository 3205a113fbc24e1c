#pragma once
// A session file opened for reading. Only regular files are taken: the last path component is not
// followed when it is a symbolic link, and the open never blocks (a FIFO named like a session file
// is refused instead of waiting for a writer).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/instant.h"
#include "scanner/file_identity.h"
#include "scanner/line_buffer.h"

namespace qm {

class SessionFileHandle {
public:
    static Result<SessionFileHandle> open(const std::filesystem::path& path);

    SessionFileHandle(SessionFileHandle&& other) noexcept;
    SessionFileHandle& operator=(SessionFileHandle&& other) noexcept;
    SessionFileHandle(const SessionFileHandle&) = delete;
    SessionFileHandle& operator=(const SessionFileHandle&) = delete;
    ~SessionFileHandle();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Taken once at opening: reads of this file stop there.
    std::uint64_t size() const { return size_; }
    Instant modified() const { return modified_; }
    // What the file system said of the file at opening, when it can vouch for the content read
    // (file_identity.h).
    const std::optional<FileIdentity>& settled_identity() const { return identity_; }

    // Positions the file at `offset`; a reader over the file from there up to size().
    Result<BufferedReader> reader_at(std::uint64_t offset);

private:
    SessionFileHandle(int fd, std::filesystem::path path, std::uint64_t size, Instant modified,
                      std::optional<FileIdentity> identity)
        : fd_(fd), path_(std::move(path)), size_(size), modified_(modified), identity_(identity) {}

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    Instant modified_;
    std::optional<FileIdentity> identity_;
};

// The file's first line, read through an 8192-byte buffer.
Result<LineBuffer> read_header_line(SessionFileHandle& file);

// The last component of a path, as the file warnings name it.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace qm
