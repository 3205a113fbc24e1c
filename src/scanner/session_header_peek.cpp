/*
 * Chains opening, reading the first line, parsing it and deriving the context, and turns a failure
 * at any step into none; the handle closes the file on return.
 */
#include "scanner/session_header_peek.h"

#include "scanner/session_file_handle.h"

namespace qm {

std::optional<HeaderPeek> peek_session_header(const std::filesystem::path& path, const ThreadHint& hint) {
    auto file = SessionFileHandle::open(path);
    if (!file) return std::nullopt;
    auto line = read_header_line(*file);
    if (!line || !line->ended) return std::nullopt;
    auto header = read_session_header(*line);
    if (!header) return std::nullopt;
    auto context = file_context_from_header(*header, hint);
    if (!context) return std::nullopt;
    return HeaderPeek{std::move(*context), file->modified()};
}

}  // namespace qm
