/*
 * Derives the key that collection windows are filed under from the local codex_home and the server
 * the settings point to.
 */
#include "store/collection_target.h"

#include "common/digest.h"
#include "store/normalize_path.h"
#include "store/target_binding.h"

namespace qm {

Result<std::string> collection_target_key(Store& store, const Settings& settings) {
    QM_TRY_ASSIGN(const std::string binding, target_binding(settings));
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached("SELECT identity FROM collection_targets WHERE binding=?1"));
    QM_TRY(query.bind(1, std::string_view(binding)));
    QM_TRY_ASSIGN(const bool row, query.step());
    // The key changes once an identity is bound, and bindings that share an identity share a key
    // for the same codex_home.
    const std::string owner = row ? query.column_text(0) : binding;
    return sha256_hex_parts({normalize_path(settings.codex_home), owner});
}

}  // namespace qm
