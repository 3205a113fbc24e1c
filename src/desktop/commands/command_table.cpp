/*
 * Ties each command name to the thread it runs on and to a function of one common signature. Small
 * adapters read the arguments by key, stop at the first error and pass typed values to the command
 * bodies. The dispatcher looks up a name here and calls the entry's `run`. The table has static
 * storage, so an entry pointer held by a queued job stays valid after the dispatcher is gone.
 */
#include "desktop/commands/command_table.h"

#include <algorithm>
#include <array>

#include "common/json_read.h"
#include "desktop/commands/activity_commands.h"
#include "desktop/commands/config_commands.h"
#include "desktop/commands/link_commands.h"
#include "desktop/commands/prompt_query.h"
#include "desktop/commands/review_commands.h"
#include "desktop/commands/update_commands.h"
#include "scanner/discover_conversations.h"
#include "scanner/discover_projects.h"

namespace qm::commands {
namespace {

using json::Value;

Result<std::vector<std::string>> read_ids(const Value& v) { return json::read_list(v, json::read_string); }

// A command without arguments.
template <Result<std::string> (*Body)(CommandContext&)>
Result<std::string> no_args(CommandContext& ctx, const CommandArgs&) {
    // The body is a template argument, so each instance is a plain function that fits the table's
    // `run` pointer. The arguments are not read at all, so even a text that is no JSON does not
    // stop such a command.
    return Body(ctx);
}

Result<std::string> run_save_config(CommandContext& ctx, const CommandArgs& args) {
    // A config that `settings_from_value` refuses ends here, before the start-at-login entry or
    // the store is touched.
    QM_TRY_ASSIGN(Settings config, args.get("config", settings_from_value));
    return save_config(ctx, std::move(config));
}

Result<std::string> run_set_auto_install_updates(CommandContext& ctx, const CommandArgs& args) {
    QM_TRY_ASSIGN(const bool enabled, args.get("enabled", json::read_bool));
    return set_auto_install_updates(ctx, enabled);
}

// Takes only the context, so it can go through `no_args` like the bodies that answer JSON
// themselves.
Result<std::string> run_discover_projects(CommandContext& ctx) {
    QM_TRY_ASSIGN(const std::vector<Project> projects, discover_projects(ctx.service().database_path()));
    return discovered_projects_json(projects);
}

Result<std::string> run_discover_conversations(CommandContext& ctx) {
    QM_TRY_ASSIGN(const std::vector<DiscoveredConversation> list,
                  discover_conversations(ctx.service().database_path()));
    return discovered_conversations_json(list);
}

Result<std::string> run_list_prompts(CommandContext& ctx, const CommandArgs& args) {
    QM_TRY_ASSIGN(const PromptQuery query, args.get("query", read_prompt_query));
    return list_prompts(ctx, query);
}

Result<std::string> run_prompt_detail(CommandContext& ctx, const CommandArgs& args) {
    QM_TRY_ASSIGN(const std::string id, args.get("id", json::read_string));
    return prompt_detail(ctx, id);
}

Result<std::string> run_prompt_detail_page(CommandContext& ctx, const CommandArgs& args) {
    // The reading order decides which error the page sees: with both keys missing, the message
    // names `id`, not `page`.
    QM_TRY_ASSIGN(const std::string id, args.get("id", json::read_string));
    QM_TRY_ASSIGN(const std::uint64_t page, args.get("page", json::read_u64));
    return prompt_detail_page(ctx, id, page);
}

Result<std::string> run_set_excluded(CommandContext& ctx, const CommandArgs& args) {
    // Both arguments are read before the body runs, so a bad `excluded` changes none of the listed
    // prompts.
    QM_TRY_ASSIGN(const std::vector<std::string> ids, args.get("ids", read_ids));
    QM_TRY_ASSIGN(const bool excluded, args.get("excluded", json::read_bool));
    return set_excluded(ctx, ids, excluded);
}

Result<std::string> run_open_withdrawal(CommandContext& ctx, const CommandArgs& args) {
    QM_TRY_ASSIGN(const std::string id, args.get("id", json::read_string));
    return open_withdrawal(ctx, id);
}

constexpr auto pool = CommandThread::pool;
constexpr auto loop = CommandThread::event_loop;

// Keep the size equal to the number of rows. Too many rows do not compile, but too few leave
// entries with an empty name and a null `run`, which a call with an empty name would then find.
// Entries marked `loop` hold up the event loop until their body returns, so only short work
// belongs there.
constexpr std::array<CommandEntry, 19> kCommands = {{
    {"get_config", pool, no_args<get_config>},
    {"save_config", pool, run_save_config},
    {"set_auto_install_updates", pool, run_set_auto_install_updates},
    {"check_server", pool, no_args<check_server>},
    {"discover_projects", pool, no_args<run_discover_projects>},
    {"discover_conversations", pool, no_args<run_discover_conversations>},
    {"scan_prompts", pool, no_args<scan_prompts>},
    {"list_prompts", pool, run_list_prompts},
    {"prompt_detail", pool, run_prompt_detail},
    {"prompt_detail_page", pool, run_prompt_detail_page},
    {"set_excluded", pool, run_set_excluded},
    {"upload_now", pool, no_args<upload_now>},
    {"upload_history", pool, no_args<upload_history>},
    {"runtime_status", pool, no_args<runtime_status>},
    {"open_document", pool, no_args<open_document>},
    {"open_withdrawal", pool, run_open_withdrawal},
    {"check_update", loop, no_args<check_update>},
    {"update_status", loop, no_args<update_status>},
    {"install_update", loop, no_args<install_update>},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
    // The first match wins, so a name entered twice would hide the later entry.
    const auto at = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandEntry& c) { return c.name == name; });
    return at == kCommands.end() ? nullptr : &*at;
}

}  // namespace qm::commands
