/*
 * Builds the cache text of an accepted policy, stores it in the archive's meta table and reads it
 * back. Writing goes through write_if_current, which compares the configured server and updates
 * the row in one transaction. Reading is split: read_cached_policy_text only fetches the text, and
 * parse_cached_policy decides whether it applies to a given server.
 */
#include "server/policy_cache.h"

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_value.h"
#include "common/json_write.h"
#include "common/server_address.h"
#include "common/sqlite.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {
namespace {

constexpr const char* kCacheTooLarge = "版本策略缓存过大";

Status read_value(const json::Value& value, CachedPolicy& out) {
    if (value.kind() != json::Kind::object) return json::invalid_type(value, "struct CachedPolicy");
    // Filled first and moved to out only on success, so a failed read leaves the caller's value
    // unchanged.
    CachedPolicy cached;
    QM_TRY(json::read_struct(value, "struct CachedPolicy",
                             {json::required("base", cached.base), json::required("policy", cached.policy)}));
    out = std::move(cached);
    return ok();
}

// Whether the archive's configured server is `base`; read inside the caller's transaction.
Result<bool> configured_server_is(Store& store, std::string_view base) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().prepare("SELECT value FROM meta WHERE key='config'"));
    QM_TRY_ASSIGN(const bool row, query.step());
    // Without a settings row no server can match; write_if_current then returns ok without
    // writing.
    if (!row) return false;
    QM_TRY_ASSIGN(const Settings settings, settings_from_stored_text(query.column_text(0)));
    // The stored address is normalised before the comparison because base is in normal form, and
    // an equivalent spelling would otherwise count as another server.
    QM_TRY_ASSIGN(const Url configured, normalize_server_url(settings.server_url));
    return configured.href() == base;
}

Status write_if_current(const std::filesystem::path& database_path, const Url& base, std::string_view cache_text) {
    if (cache_text.size() > kMaxPolicyCacheBytes) return Error(kCacheTooLarge);
    QM_TRY_ASSIGN(Store store, open_store(database_path));
    QM_TRY_ASSIGN(sql::Transaction transaction, sql::Transaction::begin(store.db()));
    QM_TRY_ASSIGN(const bool current, configured_server_is(store, base.href()));
    if (!current) return ok();
    // The WHERE clause turns an equal text into a no-op. The key literal must stay the same as
    // kPolicyMetaKey, under which the text is read back.
    QM_TRY_ASSIGN(sql::Statement write,
                  store.db().prepare("INSERT INTO meta VALUES('desktop_update_policy',?1) ON CONFLICT(key) "
                                     "DO UPDATE SET value=excluded.value WHERE meta.value<>excluded.value"));
    QM_TRY(write.bind(1, cache_text));
    QM_TRY(write.run());
    return transaction.commit();
}

}  // namespace

Result<std::string> cached_policy_text(const CachedPolicy& cached) {
    const ClientPolicy& policy = cached.policy;
    // The fixed key order and absence of white space give equal policies equal texts, which the
    // comparison in the write statement relies on.
    std::string text = "{\"base\":" + json::json_quote(cached.base) +
                       ",\"policy\":{\"minimum_version\":" + json::json_quote(policy.minimum_version) +
                       ",\"latest_version\":" +
                       (policy.latest_version ? json::json_quote(*policy.latest_version) : std::string("null")) + "}}";
    if (text.size() > kMaxPolicyCacheBytes) return Error(kCacheTooLarge);
    return text;
}

void store_cached_policy(const std::filesystem::path& database_path, const Url& base, std::string_view cache_text) {
    // The caller is never told: a cache that was not written is fetched again at the next check.
    (void)write_if_current(database_path, base, cache_text);
}

Result<std::optional<std::string>> read_cached_policy_text(const std::filesystem::path& database_path) {
    QM_TRY_ASSIGN(Store store, open_store(database_path));
    return meta_get(store, kPolicyMetaKey);
}

std::optional<ClientPolicy> parse_cached_policy(const std::optional<std::string>& cache_text, const Url& base) {
    // The size is checked before parsing, so an oversized text costs no parsing work.
    if (!cache_text || cache_text->size() > kMaxPolicyCacheBytes) return std::nullopt;
    auto parsed = json::parse(*cache_text);
    if (!parsed.ok()) return std::nullopt;
    CachedPolicy cached;
    if (!read_value(parsed.value(), cached).ok()) return std::nullopt;
    if (cached.base != base.href()) return std::nullopt;
    // read_value does not check the version texts, so a minimum that is a string but no version
    // gets this far. update_required would answer false for it, hence the check.
    if (!check_policy_versions(cached.policy).ok()) return std::nullopt;
    // cached.policy is a member, not a local variable, so it would be copied without the explicit
    // move.
    return std::move(cached.policy);
}

}  // namespace qm
