#pragma once
// Full passes over the archive that a scan skips while nothing they read has changed since they
// last ran and changed nothing. What they read changes only by a write to prompts, fingerprints
// or server_receipts: the archive's state for them is the count of updates and deletes of those
// tables, which triggers keep whoever writes (table archive_changes), with the last rows of
// prompts and fingerprints, which show every insert. A pass that changed nothing is marked with
// the state it started from and the inputs it ran with (table pass_states).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "store/store.h"

namespace qm {

// The state as a text; none when the archive keeps no count.
Result<std::optional<std::string>> archive_state(Store& store);

// True when `pass` last ran with `inputs` and changed nothing, and the archive is still in the
// state it started from.
Result<bool> pass_is_current(Store& store, std::string_view pass, std::string_view inputs);

// The rows a pass that is not current must look at: those stored after these rowids (0: all).
// When the archive has only gained rows since the pass last ran with `inputs` and changed nothing
// (no update or delete counted, the last prompt and fingerprint it saw still stored), the rows it
// saw then give it nothing to do again, for every pass whose work on a row depends only on that
// row and rows it names; the rows stored since follow the last ones it saw.
struct PassRows {
    std::int64_t prompts_after = 0;
    std::int64_t fingerprints_after = 0;
};
Result<PassRows> rows_to_pass(Store& store, std::string_view pass, std::string_view inputs);

// What a pass must do: nothing when it is current; otherwise the rows to look at, and the state it
// starts from, to mark it with when it changes nothing.
struct PassWork {
    PassRows rows;
    std::optional<std::string> state_before;
};
Result<std::optional<PassWork>> pass_work(Store& store, std::string_view pass, std::string_view inputs);

// The inputs `pass` was last marked with, if it was.
Result<std::optional<std::string>> marked_inputs(Store& store, std::string_view pass);

// The marks of passes that changed nothing, written together. A pass started without a state is
// not marked.
class PassMarks {
public:
    void add(std::string_view pass, std::string_view inputs, const std::optional<std::string>& state_before);
    // Inside the caller's transaction, if any.
    Status write(Store& store) const;

private:
    struct Mark {
        std::string pass;
        std::string inputs;
        std::string state;
    };
    std::vector<Mark> marks_;
};

}  // namespace qm
