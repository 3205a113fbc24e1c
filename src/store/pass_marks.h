#pragma once
// Full passes over the archive that a scan skips while nothing they read has been written since
// they last ran and changed nothing. Triggers count every write to prompts, fingerprints and
// server_receipts, whoever makes it (table archive_writes); a pass that changed nothing is marked
// with the count it started from and the inputs it ran with (table pass_marks).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "store/store.h"

namespace qm {

// The writes counted so far; none when the archive keeps no count.
Result<std::optional<std::int64_t>> archive_write_count(Store& store);

// True when `pass` last ran with `inputs` and changed nothing, and nothing was written since it
// started.
Result<bool> pass_is_current(Store& store, std::string_view pass, std::string_view inputs);

// A pass that changed nothing, started when the count was `count_before`.
struct PassMark {
    std::string pass;
    std::string inputs;
    std::int64_t count_before = 0;
};

// The marks of passes a scan found to have changed nothing, written together at its end. A pass
// started without a count is not marked.
class PassMarks {
public:
    void add(std::string_view pass, std::string_view inputs, const std::optional<std::int64_t>& count_before);
    // Inside the caller's transaction, if any.
    Status write(Store& store) const;

private:
    std::vector<PassMark> marks_;
};

}  // namespace qm
