/*
 * Moves the settings between memory and the archive's meta table, with the collector key protected
 * in the table and plain in memory. Saving makes a protected copy, turns it into JSON and stores
 * it as one meta value; loading runs the same way back. The page's view is loaded likewise and
 * then loses its key.
 */
#include "platform/secret_protector.h"
#include "store/settings.h"
#include "store/store.h"

namespace qm {
namespace {

constexpr const char* kConfigKey = "config";

}  // namespace

Result<std::string> settings_to_stored_text(const Settings& settings) {
    Settings stored = settings;
    // This flag follows from the key, so it is stored as false and load_settings_view works it out
    // afresh.
    stored.token_configured = false;
    if (!stored.collector_token.empty()) {
        QM_TRY_ASSIGN(platform::SecretProtector protector, platform::SecretProtector::for_current_user());
        QM_TRY_ASSIGN(stored.collector_token, protector.protect(settings.collector_token));
    }
    return settings_to_json(stored);
}

Result<Settings> settings_from_stored_text(std::string_view text) {
    auto parsed = settings_from_json(text);
    if (!parsed.ok()) return Error::wrap("本地配置格式无效", std::move(parsed).error());
    Settings settings = std::move(parsed).value();
    // A key without the protector's mark skips this block and is returned as stored.
    if (platform::SecretProtector::is_protected(settings.collector_token)) {
        // A key that can no longer be opened reads as no key: the program keeps starting and the
        // user enters the key again.
        auto protector = platform::SecretProtector::for_current_user();
        std::optional<std::string> plain;
        if (protector.ok()) plain = protector->unprotect(settings.collector_token);
        settings.collector_token = plain.value_or(std::string());
    }
    return settings;
}

Result<Settings> load_settings(Store& store) {
    QM_TRY_ASSIGN(std::optional<std::string> text, meta_get(store, kConfigKey));
    // A record never saved reads as the defaults, whereas one that is stored but does not parse is
    // an error.
    if (!text) return default_settings();
    return settings_from_stored_text(*text);
}

Status save_settings_json(Store& store, const Settings& settings) {
    QM_TRY_ASSIGN(std::string text, settings_to_stored_text(settings));
    return meta_set(store, kConfigKey, text);
}

Result<Settings> load_settings_view(const std::filesystem::path& database_path) {
    Settings settings;
    {
        QM_TRY_ASSIGN(Store store, open_store(database_path));
        QM_TRY_ASSIGN(settings, load_settings(store));
    }
    // The flag has to be taken before the key is cleared, or it would be false for every record.
    settings.token_configured = !settings.collector_token.empty();
    settings.collector_token.clear();
    return settings;
}

}  // namespace qm
