#include "server/bind_target.h"

#include <initializer_list>
#include <string>

#include "common/digest.h"
#include "common/sqlite.h"
#include "store/normalize_path.h"
#include "store/target_binding.h"

namespace qm {
namespace {

// Where the identity already has a window for the rule: the earlier start wins for the same
// look-back, the binding's window wins for a different one.
constexpr std::string_view kCopyWindows =
    "INSERT INTO collection_windows SELECT ?1,kind,rule_key,hours,cutoff_ms FROM collection_windows WHERE target=?2 "
    "ON CONFLICT(target,kind,rule_key) DO UPDATE SET "
    "cutoff_ms=CASE WHEN hours=excluded.hours THEN min(cutoff_ms,excluded.cutoff_ms) ELSE excluded.cutoff_ms END,"
    "hours=excluded.hours";
constexpr std::string_view kDeleteWindows = "DELETE FROM collection_windows WHERE target=?1";
constexpr std::string_view kBindTarget =
    "INSERT INTO collection_targets VALUES(?1,?2) ON CONFLICT(binding) DO UPDATE SET identity=excluded.identity";
constexpr std::string_view kSetMeta =
    "INSERT INTO meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

Status run(sql::Database& db, std::string_view sql, std::initializer_list<std::string_view> texts) {
    QM_TRY_ASSIGN(sql::Statement statement, db.cached(sql));
    int index = 0;
    for (const std::string_view text : texts) QM_TRY(statement.bind(++index, text));
    return statement.run();
}

}  // namespace

Status bind_target(Store& store, const Settings& settings, std::string_view identity) {
    QM_TRY_ASSIGN(const std::string binding, target_binding(settings));
    const std::string codex_home = normalize_path(settings.codex_home);
    const std::string old_key = sha256_hex_parts({codex_home, binding});
    const std::string new_key = sha256_hex_parts({codex_home, identity});

    sql::Database& db = store.db();
    QM_TRY_ASSIGN(sql::Transaction transaction, sql::Transaction::begin(db));
    // Equal keys (a collector key that is the account's UUID text) already hold the windows where
    // they belong; copying them onto themselves and deleting the old key's would lose them all.
    if (old_key != new_key) {
        QM_TRY(run(db, kCopyWindows, {new_key, old_key}));
        QM_TRY(run(db, kDeleteWindows, {old_key}));
    }
    QM_TRY(run(db, kBindTarget, {binding, identity}));
    QM_TRY(run(db, kSetMeta, {"server_identity", identity}));
    QM_TRY(run(db, kSetMeta, {"server_binding", binding}));
    return transaction.commit();
}

}  // namespace qm
