#pragma once
// A session file's context from its first line alone, for the discovery lists, which leave out
// whatever cannot be read without saying so.

#include <filesystem>
#include <optional>

#include "common/instant.h"
#include "scanner/file_context.h"

namespace qm {

struct HeaderPeek {
    FileContext context;
    Instant modified;  // the file's last modification time
};

// None when the file does not open as a regular file (a symbolic link is not followed), its first
// line is unfinished or unreadable, or it is not a session header.
std::optional<HeaderPeek> peek_session_header(const std::filesystem::path& path, const ThreadHint& hint);

}  // namespace qm
