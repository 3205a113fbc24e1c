#pragma once
// The visits of files that had nothing new in this scan, held back so that the whole scan records
// them in one transaction instead of one commit per file.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "scanner/file_context.h"
#include "store/store.h"

namespace qm {

class PendingVisits {
public:
    // A file counts as visited in this scan from the moment it is added.
    bool contains(std::string_view path) const { return visits_.find(path) != visits_.end(); }
    void add(std::string_view path, std::int64_t offset, std::string header_hash, FileContext context);
    std::size_t size() const { return visits_.size(); }

    // Saves every held cursor under `visit_id` in one immediate transaction and forgets them once
    // it has committed; on failure nothing is saved and they are kept.
    Status write(Store& store, std::string_view visit_id);

private:
    struct Visit {
        std::int64_t offset = 0;
        std::string header_hash;
        FileContext context;
    };
    std::map<std::string, Visit, std::less<>> visits_;
};

}  // namespace qm
