/*
 * Reads the settings for the page, switches one stored flag and checks the server connection. The
 * two commands that write take the service's busy flag first and hold its guard until they return,
 * so their reading and writing of the store happen under one flag.
 */
#include "desktop/commands/answer_json.h"
#include "desktop/commands/config_commands.h"
#include "server/bind_target.h"
#include "server/server_client.h"
#include "server/withdrawal_sync.h"
#include "store/store.h"

namespace qm::commands {

Result<std::string> get_config(CommandContext& ctx) {
    // The view is loaded here because the full record carries the collector key, which must not
    // reach the page.
    QM_TRY_ASSIGN(const Settings view, load_settings_view(ctx.service().database_path()));
    return settings_to_json(view);
}

Result<std::string> set_auto_install_updates(CommandContext& ctx, bool enabled) {
    // Taken before the record is read: if the flag cannot be had, the command fails with the store
    // untouched.
    QM_TRY_ASSIGN(BusyGuard busy, ctx.service().try_begin_busy());
    QM_TRY_ASSIGN(Store store, open_store(ctx.service().database_path()));
    // The stored record with its key, written back with this one flag changed and nothing checked.
    QM_TRY_ASSIGN(Settings settings, load_settings(store));
    settings.auto_install_updates = enabled;
    QM_TRY(save_settings_json(store, settings));
    return std::string("null");
}

Result<std::string> check_server(CommandContext& ctx) {
    QM_TRY_ASSIGN(BusyGuard busy, ctx.service().try_begin_busy());
    QM_TRY_ASSIGN(Store store, open_store(ctx.service().database_path()));
    QM_TRY_ASSIGN(const Settings settings, load_settings(store));
    QM_TRY_ASSIGN(const ServerClient client, build_server_client(settings, ctx.sync().trust));
    // The order matters: binding and withdrawal sync both need the identity, and a server that
    // fails to give one leaves the stored binding as it was.
    QM_TRY_ASSIGN(const std::string identity, fetch_identity(client));
    QM_TRY(bind_target(store, settings, identity));
    QM_TRY_ASSIGN(const bool withdrawals, sync_withdrawals(store, client, identity));

    ordered_json out = ordered_json::object();
    // Both are fixed at true because a failed connection or identity has already returned an
    // error. A false `withdrawals` is no failure and only selects the other text.
    out["available"] = true;
    out["authenticated"] = true;
    out["message"] = withdrawals ? kServerCheckedText : kServerCheckedNoWithdrawalsText;
    out["executable"] = settings.server_url;
    return compact_json(out);
}

}  // namespace qm::commands
