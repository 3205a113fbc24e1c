/*
 * Reduces a stat result to plain integers that compare as a whole, and withholds them while the
 * file's last modification is too recent.
 */
#include "scanner/file_identity.h"

#include <ctime>

namespace qm {
namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    // The seconds are widened before multiplying, so the product is computed in 64 bits.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileIdentity file_identity(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim),              static_cast<std::int64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_mode)};
}

std::optional<FileIdentity> settled_identity(const struct stat& st, std::int64_t clock_ns) {
    const FileIdentity identity = file_identity(st);
    // With the clock at 10 s, a file modified at 8 s passes and one at 8.5 s does not; a
    // modification time in the future is refused too.
    if (identity.mtime_ns > clock_ns - settle_margin_ns) return std::nullopt;
    return identity;
}

std::int64_t system_clock_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

}  // namespace qm
