#include "service/update_settings.h"

#include <optional>
#include <string>

#include "common/server_address.h"
#include "store/collection_windows.h"
#include "store/exclusion.h"
#include "store/settings_validation.h"
#include "store/store.h"

namespace qm {
namespace {

// The stored record's key and address, or none when nothing readable is stored. A stored text
// that no longer reads as settings holds no key that could be kept; treating it as keyless lets
// the user replace it without having a key at hand (every other operation fails on it).
Result<std::optional<Settings>> stored_settings(Store& store) {
    QM_TRY_ASSIGN(const std::optional<std::string> text, meta_get(store, "config"));
    if (!text) return std::optional<Settings>();
    auto stored = settings_from_stored_text(*text);
    if (!stored) return std::optional<Settings>();
    return std::optional<Settings>(std::move(stored).value());
}

// An empty key from the page means "keep the stored one", but only for the same server: a key is
// never carried over to another server.
Status keep_stored_key(Store& store, Settings& settings) {
    if (!settings.collector_token.empty()) return ok();
    QM_TRY_ASSIGN(const std::optional<Settings> stored, stored_settings(store));
    if (!stored || stored->collector_token.empty()) return ok();
    QM_TRY_ASSIGN(const Url new_server, normalize_server_url(settings.server_url));
    QM_TRY_ASSIGN(const Url old_server, normalize_server_url(stored->server_url));
    if (new_server.href() != old_server.href()) return Error(kServerChangedNeedsKeyText);
    settings.collector_token = stored->collector_token;
    return ok();
}

}  // namespace

Result<Settings> update_settings(Service& service, Settings settings, Instant now, bool* stored) {
    if (stored) *stored = false;
    QM_TRY_ASSIGN(BusyGuard busy, service.try_begin_busy());
    QM_TRY_ASSIGN(Store store, open_store(service.database_path()));

    QM_TRY(keep_stored_key(store, settings));
    settings.token_configured = !settings.collector_token.empty();
    QM_TRY(validate_settings(settings));
    QM_TRY(save_settings_json(store, settings));
    if (stored) *stored = true;

    // The record is stored from here on; a failure of these two is returned all the same, and the
    // next scan runs both again.
    QM_TRY(apply_keyword_exclusions(store, settings.excluded_keywords, now));
    QM_TRY(reconcile_windows(store, settings, now));

    service.request_sync();
    service.set_status_text(kSettingsSavedText);

    Settings view = std::move(settings);
    view.token_configured = !view.collector_token.empty();
    view.collector_token.clear();
    return view;
}

}  // namespace qm
