#pragma once
// What the file system says of a session file, kept beside its cursor so that a later scan can
// tell the file is unchanged without opening it. Codex only appends to a session file, which
// changes its size and modification time; the inode and device tell a replaced file, the mode and
// change time a file whose permissions changed.

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace qm {

struct FileIdentity {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970
    std::int64_t ctime_ns = 0;  // change time, nanoseconds since 1970
    std::int64_t inode = 0;
    std::int64_t device = 0;
    std::int64_t mode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity(const struct stat& st);

// The identity of a file taken by a stat at `clock_ns` (the system clock, read just before),
// when it can vouch for the file's content: file systems keep times only so finely, so a file
// modified less than settle_margin_ns before it could change again without its modification time
// changing, and is checked by reading until it has been left alone for that long.
inline constexpr std::int64_t settle_margin_ns = 2'000'000'000;
std::optional<FileIdentity> settled_identity(const struct stat& st, std::int64_t clock_ns);

// The system clock now, nanoseconds since 1970.
std::int64_t system_clock_ns();

}  // namespace qm
