#pragma once
// What one complete session line contributes to the archive: nothing, a new working folder for
// the session, or at most one new prompt.

#include <cstdint>
#include <functional>

#include "common/error.h"
#include "common/instant.h"
#include "scanner/file_context.h"
#include "scanner/line_buffer.h"
#include "scanner/session_record.h"
#include "store/collection_windows.h"
#include "store/store.h"

namespace qm {

// The scan's prompt counts. Filtered lines count in neither.
struct IngestCounts {
    std::uint64_t added = 0;    // prompts inserted
    std::uint64_t skipped = 0;  // prompt lines found again (stored, the other kind within 2 s, or absorbed)
};

// What became of a line besides the rows it wrote.
enum class LineOutcome {
    read,        // read as a session record, whether or not it carried a prompt
    unreadable,  // its bytes are not a session record, or its user text is malformed: nothing stored
    too_large,   // its prompt is larger than the archive can store in a row: nothing stored
    // Its prompt would rewrite a stored unsanitised copy of itself under an id another prompt
    // holds: nothing stored, both stored prompts left as they are.
    id_clash,
};

// Reads `line` and stores the user prompt it carries when its session is tracked and it is no
// earlier than the rule's cutoff. A turn context moves `context`'s working folder. Meant to run
// inside the file's transaction, so later lines see what earlier ones inserted. Codex never
// rewrites a line, so a line that cannot be stored is an outcome to pass over, not an error that
// would stop every later scan at it. Errors: a failing read of the line's temporary file and any
// database error. `now` stamps fingerprint rows rewritten from older copies.
Result<LineOutcome> ingest_line(Store& store, LineBuffer& line, FileContext& context, const CollectionCutoffs& cutoffs,
                                IngestCounts& counts, Instant now);

// Opens the line's bytes again from their start, for the second reading of a prompt line.
using LineRereader = std::function<Result<LineReader>()>;

// The same for a line already read into `record` on the way in; `reread` is called only for a
// prompt line that passes the cheap filters.
Result<LineOutcome> ingest_record(Store& store, const Record& record, const LineRereader& reread, FileContext& context,
                                  const CollectionCutoffs& cutoffs, IngestCounts& counts, Instant now);

}  // namespace qm
