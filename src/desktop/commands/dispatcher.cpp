#include "desktop/commands/dispatcher.h"

#include <atomic>
#include <memory>
#include <utility>

#include "desktop/command_handles.h"
#include "desktop/commands/command_args.h"
#include "desktop/commands/command_context.h"
#include "desktop/commands/command_table.h"

namespace qm {
namespace commands {
namespace {

// The channel's reply, called once whatever happens: the job's answer, or the broke-off text when
// the job throws (even after it answered, the second answer is dropped).
class OnceReply {
public:
    explicit OnceReply(CommandReply reply) : reply_(std::move(reply)) {}
    void send(CommandAnswer answer) {
        if (!sent_.exchange(true)) reply_(std::move(answer));
    }

private:
    CommandReply reply_;
    std::atomic<bool> sent_{false};
};

CommandAnswer broke_off() { return {false, kJobBrokeOffText}; }

CommandAnswer run_command(const CommandEntry& entry, CommandContext& ctx, const std::string& args_json) {
    const CommandArgs args(std::string(entry.name), args_json);
    return to_answer(entry.run(ctx, args));
}

class Dispatcher final : public CommandDispatcher {
public:
    explicit Dispatcher(CommandHandles handles) : ctx_(std::make_shared<CommandContext>(std::move(handles))) {}

    bool invoke(const std::string& command, const std::string& args_json, CommandReply reply) override {
        const CommandEntry* entry = find_command(command);
        if (entry == nullptr) return false;
        auto once = std::make_shared<OnceReply>(std::move(reply));
        if (entry->thread == CommandThread::event_loop) {
            // Short work that starts its own tasks; an exception must not reach the event loop.
            try {
                once->send(run_command(*entry, *ctx_, args_json));
            } catch (...) {
                once->send(broke_off());
            }
            return true;
        }
        // The job owns what it uses, so it may outlive this dispatcher.
        Status spawned = ctx_->handles.pool->spawn(
            [ctx = ctx_, entry, args_json, once] { once->send(run_command(*entry, *ctx, args_json)); },
            [once] { once->send(broke_off()); });
        if (!spawned.ok()) once->send(broke_off());
        return true;
    }

private:
    std::shared_ptr<CommandContext> ctx_;
};

}  // namespace

CommandAnswer to_answer(const Result<std::string>& result) {
    if (result.ok()) return {true, result.value()};
    return {false, result.error().message()};
}

}  // namespace commands

std::unique_ptr<CommandDispatcher> make_command_dispatcher(CommandHandles handles) {
    return std::make_unique<commands::Dispatcher>(std::move(handles));
}

}  // namespace qm
