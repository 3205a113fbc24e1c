#pragma once
// The seam between the window's command channel and the program's commands: one call is a
// command name and the text of one JSON object of arguments; one answer is a JSON value or an
// error text.

#include <functional>
#include <string>

namespace qm {

struct CommandAnswer {
    bool ok = false;
    std::string text;  // ok: compact JSON text of the answer; otherwise the error text
};

// May be called on any thread, exactly once per call; the channel finishes the page's promise on
// the event-loop thread.
using CommandReply = std::function<void(CommandAnswer)>;

class CommandDispatcher {
public:
    virtual ~CommandDispatcher() = default;
    // Called on the event-loop thread. False when `command` is none of the program's commands:
    // the caller then answers "Command <name> not found" itself and `reply` is never called.
    virtual bool invoke(const std::string& command, const std::string& args_json, CommandReply reply) = 0;
};

}  // namespace qm
