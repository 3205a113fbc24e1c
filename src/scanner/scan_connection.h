#pragma once
// The settings a scan's own connection writes under while it scans: a sync only at checkpoints
// (WAL keeps the archive consistent; the last commits lost to a power cut are read again from the
// session files, whose cursors went with them), statement and savepoint journals in memory, a
// larger page cache and fewer automatic checkpoints. The connection's usual settings come back
// afterwards, and so do the rows of its temporary tables and its other temporary objects
// (changing temp_store drops them).

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "store/store.h"

namespace qm {

class ScanConnection {
public:
    // Switches `store` to the scan's settings; its temporary tables keep their rows.
    static Result<ScanConnection> begin(Store& store);
    ScanConnection(ScanConnection&& other) noexcept;
    ScanConnection& operator=(ScanConnection&&) = delete;
    ~ScanConnection();

    // The usual settings again, the temporary objects as they were at the end of the scan.
    Status end();

private:
    struct Usual {
        std::int64_t synchronous = 0, temp_store = 0, cache_size = 0, wal_autocheckpoint = 0;
    };
    ScanConnection(Store& store, Usual usual) : store_(&store), usual_(usual) {}

    Store* store_;
    std::optional<Usual> usual_;  // none once ended
};

}  // namespace qm
