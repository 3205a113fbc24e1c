#pragma once
// How far each session file has been read: one row of `cursors` per path text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "scanner/file_context.h"
#include "store/store.h"

namespace qm {

struct Cursor {
    std::string path;
    std::int64_t offset = 0;  // first byte not yet read
    std::string header_hash;  // sha256_hex of the header line, line feed included
    // The working context; none when the stored text does not read back as one.
    std::optional<FileContext> context;
    std::string visited;  // visit id of the scan that last processed the file
};

Result<std::optional<Cursor>> load_cursor(Store& store, std::string_view path);

Status save_cursor(Store& store, std::string_view path, std::int64_t offset, std::string_view header_hash,
                   const FileContext& context, std::string_view visit_id);

}  // namespace qm
