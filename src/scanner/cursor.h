#pragma once
// How far each session file has been read: one row of `cursors` per path text, and beside it in
// `cursor_files` what the file was like when that row was saved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "scanner/file_context.h"
#include "scanner/file_identity.h"
#include "store/store.h"

namespace qm {

struct Cursor {
    std::string path;
    std::int64_t offset = 0;  // first byte not yet read
    std::string header_hash;  // sha256_hex of the header line, line feed included
    // The working context; none when the stored text does not read back as one.
    std::optional<FileContext> context;
    std::string context_json;  // the stored text itself
    std::string visited;       // visit id of the scan that last processed the file
    // The file as it was when this very cursor (offset and header hash) was saved, when it could
    // vouch for the content read then.
    std::optional<FileIdentity> identity;
};

Result<std::optional<Cursor>> load_cursor(Store& store, std::string_view path);

Status save_cursor(Store& store, std::string_view path, std::int64_t offset, std::string_view header_hash,
                   const FileContext& context, std::string_view visit_id);

// Records the visit alone, for a cursor whose other columns stay as they are.
Status save_visit(Store& store, std::string_view path, std::string_view visit_id);

// Keeps `identity` as what the file was like at the cursor (offset, header hash) just saved; none
// forgets what was kept.
Status save_file_identity(Store& store, std::string_view path, std::int64_t offset, std::string_view header_hash,
                          const std::optional<FileIdentity>& identity);

}  // namespace qm
