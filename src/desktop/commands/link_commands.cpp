/*
 * Builds web addresses from the stored server address and hands them to the link opener. The
 * workbench needs only the settings; the withdraw page also needs the server's identifier for the
 * prompt, looked up for the active account. Both commands answer "null" on success and put their
 * own text in place of the opener's error.
 */
#include "desktop/commands/link_commands.h"

#include <optional>

#include "common/percent_encoding.h"
#include "common/server_address.h"
#include "common/url.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/tracking_scope.h"

namespace qm::commands {
namespace {

// The identifier the server knows the prompt by for the active account: the record the server
// reported first, else the receipt of our own upload.
constexpr const char* kRemoteIdSql =
    "SELECT COALESCE("
    "(SELECT o.remote_id FROM server_origins o WHERE o.identity=(SELECT identity FROM active_target) "
    "AND o.fingerprint=p.fingerprint),"
    "(SELECT r.id FROM server_receipts r WHERE r.identity=(SELECT identity FROM active_target) "
    "AND r.fingerprint=p.fingerprint)) FROM prompts p WHERE p.id=?1";

// An unknown prompt gives no row, and a known one with neither record gives a row holding NULL;
// both come back as an empty optional. Only a failing query is an error.
Result<std::optional<std::string>> remote_id_of(Store& store, const std::string& id) {
    QM_TRY_ASSIGN(sql::Statement q, store.db().prepare(kRemoteIdSql));
    QM_TRY(q.bind(1, std::string_view(id)));
    QM_TRY_ASSIGN(const bool found, q.step());
    if (!found || q.column_is_null(0)) return std::optional<std::string>();
    return std::optional<std::string>(q.column_text(0));
}

// The address with its fragment set as the URL Standard sets one.
std::string with_fragment(const Url& base, std::string_view fragment) {
    // Expects a base without a fragment of its own, since the "#" is simply appended.
    return base.href() + "#" + percent_encode(fragment, PercentEncodeSet::fragment);
}

}  // namespace

Result<std::string> open_document(CommandContext& ctx) {
    QM_TRY_ASSIGN(const Settings settings, load_settings_view(ctx.service().database_path()));
    QM_TRY_ASSIGN(const Url normalised, normalize_server_url(settings.server_url));
    const std::string address = normalised.href();
    QM_TRY_ASSIGN(const Url parsed, parse_url(address));
    // Checked on the very text that will be opened, so no scheme other than http or https gets to
    // the opener from here.
    if (parsed.scheme() != "https" && parsed.scheme() != "http") return Error(kNoServerAddressText);
    // The opener's own error text is never shown.
    if (!ctx.handles.link_opener->open(address).ok()) return Error(kOpenWorkbenchFailedText);
    return std::string("null");
}

Result<std::string> open_withdrawal(CommandContext& ctx, const std::string& id) {
    // The limit counts bytes, not characters: 1024 bytes pass and 1025 are refused, before the
    // store is opened.
    if (id.empty() || id.size() > kMaxPromptIdBytes) return Error(kInvalidPromptIdText);
    std::string address;
    {
        // The block ends the store's life before the opener runs; only the finished address leaves
        // it.
        QM_TRY_ASSIGN(Store store, open_store(ctx.service().database_path()));
        QM_TRY_ASSIGN(const Settings settings, load_settings(store));
        // Applied before the lookup, so the query sees the store as the current settings' scope
        // leaves it.
        QM_TRY(apply_tracking_scope(store, settings, ctx.now()));
        QM_TRY_ASSIGN(const std::optional<std::string> remote_id, remote_id_of(store, id));
        if (!remote_id) return Error(kNoReceiptText);
        QM_TRY_ASSIGN(const Url base, normalize_server_url(settings.server_url));
        // Form encoding keeps characters such as "&" inside the value: an id `a&b` becomes
        // `a%26b`. The fragment encoding that follows leaves "%" alone, so nothing is escaped
        // twice.
        address = with_fragment(base, "mine?withdraw=" + form_urlencode(*remote_id));
    }
    if (!ctx.handles.link_opener->open(address).ok()) return Error(kOpenWithdrawalFailedText);
    return std::string("null");
}

}  // namespace qm::commands
