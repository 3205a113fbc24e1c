#pragma once
// Full passes over the archive that a scan skips while nothing they read has been written since
// they last ran and changed nothing. Triggers count every write to prompts, fingerprints and
// server_receipts, whoever makes it (table archive_writes); a pass that changed nothing notes the
// count it started from and the inputs it ran with (table pass_marks).

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "store/store.h"

namespace qm {

// The writes counted so far; none when the archive keeps no count.
Result<std::optional<std::int64_t>> archive_write_count(Store& store);

// True when `pass` last ran with `inputs` and changed nothing, and nothing was written since it
// started.
Result<bool> pass_is_current(Store& store, std::string_view pass, std::string_view inputs);

// Notes that `pass`, started when the count was `count_before`, ran with `inputs` and changed
// nothing. Nothing is noted without a count.
Status mark_pass_current(Store& store, std::string_view pass, std::string_view inputs,
                         const std::optional<std::int64_t>& count_before);

}  // namespace qm
