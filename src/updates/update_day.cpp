/*
 * Keeps a local date per server in the archive, under a key hashed from the normalised address, so
 * different servers do not share a marker. A read or write opens the store for that call alone.
 */
#include "updates/update_day.h"

#include "common/digest.h"
#include "common/time_text.h"
#include "store/store.h"

namespace qm {

std::string update_day_key(const Url& base) { return "desktop_update_day:" + sha256_hex(base.href()); }

std::string update_day_text(Instant at) { return local_date(at); }

Status write_update_day(const std::filesystem::path& database, const Url& base, Instant at) {
    QM_TRY_ASSIGN(Store store, open_store(database));
    return meta_set(store, update_day_key(base), update_day_text(at));
}

Result<std::optional<std::string>> read_update_day(const std::filesystem::path& database, const Url& base) {
    QM_TRY_ASSIGN(Store store, open_store(database));
    return meta_get(store, update_day_key(base));
}

}  // namespace qm
