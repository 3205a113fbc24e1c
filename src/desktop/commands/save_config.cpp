#include <algorithm>

#include "desktop/commands/config_commands.h"
#include "service/update_settings.h"
#include "store/store.h"

namespace qm::commands {
namespace {

// Collection can run: something to track and a collector key, sent now or stored already.
bool wants_start_at_login(const Settings& config, const Settings& current) {
    const bool tracks =
        std::any_of(config.projects.begin(), config.projects.end(), [](const Project& p) { return p.enabled; }) ||
        std::any_of(config.conversations.begin(), config.conversations.end(), [](const Conversation& c) { return c.enabled; });
    return tracks && (!config.collector_token.empty() || current.token_configured);
}

Status set_entry(platform::StartAtLogin& entry, bool enabled) { return enabled ? entry.enable() : entry.disable(); }

}  // namespace

Result<std::string> save_config(CommandContext& ctx, Settings config) {
    QM_TRY_ASSIGN(const Settings current, load_settings_view(ctx.service().database_path()));
    const bool wanted = wants_start_at_login(config, current);
    config.auto_upload = config.start_at_login = wanted;

    std::lock_guard serial(ctx.save_config);
    platform::StartAtLogin& entry = *ctx.handles.start_at_login;
    auto state = entry.is_enabled();
    if (!state.ok()) {
        const std::string text = kReadStartAtLoginText + state.error().message();
        return Error::wrap(text, std::move(state).error());
    }
    const bool was = *state;
    if (was != wanted) {
        Status changed = set_entry(entry, wanted);
        if (!changed.ok()) {
            const std::string text = kChangeStartAtLoginText + changed.error().message();
            return Error::wrap(text, std::move(changed).error());
        }
    }
    bool stored = false;
    auto saved = update_settings(ctx.service(), std::move(config), ctx.now(), &stored);
    if (!saved.ok()) {
        // Put the entry back unless this call stored the record, whose last steps may still fail
        // after it (the record then holds the new value); whether that succeeds changes nothing.
        if (was != wanted && !stored) (void)set_entry(entry, was);
        return std::move(saved).error();
    }
    return settings_to_json(*saved);
}

}  // namespace qm::commands
