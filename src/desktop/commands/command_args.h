#pragma once
// The arguments of one command call: the JSON object the page sends, read key by key. A key that
// is missing or whose value the reader refuses gives the argument error the page shows:
// "invalid args `<key>` for command `<command>`: <reader's message>".

#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/json_read.h"
#include "common/json_value.h"

namespace qm::commands {

class CommandArgs {
public:
    // Parses `text` once; a text that is no JSON fails every read with the parser's message.
    CommandArgs(std::string command, std::string_view text);

    // The value of `key` read by `read` (a json reader such as json::read_string).
    template <class F>
    Result<json::read_type<F>> get(std::string_view key, F&& read) const {
        QM_TRY_ASSIGN(const json::Value* value, find(key));
        auto r = read(*value);
        if (!r.ok()) return argument_error(key, r.error().message());
        return std::move(r).value();
    }

    const std::string& command() const { return command_; }

private:
    Result<const json::Value*> find(std::string_view key) const;
    Error argument_error(std::string_view key, std::string_view message) const;

    std::string command_;
    Result<json::Value> value_;
};

}  // namespace qm::commands
