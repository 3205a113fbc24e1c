/*
 * Parses a call's argument text once, in the constructor, and keeps either the value or the parse
 * error. Construction therefore reports nothing; a bad text shows up at the first key read, worded
 * as an error of that key.
 */
#include "desktop/commands/command_args.h"

#include "common/json_parse.h"

namespace qm::commands {
namespace {

// The arguments are one value already in memory, not a text the user wrote: their readers'
// messages name no line and column.
void forget_positions(json::Value& v) {
    // Goes down through lists and objects, so a reader that fails deep inside a value names no
    // position either.
    v.set_position({});
    if (v.kind() == json::Kind::array) {
        for (json::Value& element : v.as_array()) forget_positions(element);
    } else if (v.kind() == json::Kind::object) {
        for (json::Member& member : v.as_object()) forget_positions(member.value);
    }
}

Result<json::Value> parse_args(std::string_view text) {
    QM_TRY_ASSIGN(json::Value value, json::parse(text));
    forget_positions(value);
    return value;
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::string_view text)
    : command_(std::move(command)), value_(parse_args(text)) {}

// The pointer leads into `value_` and is good only while this object lives. A text such as `[1]`
// parses but has no members, so each key asked of it is missing.
Result<const json::Value*> CommandArgs::find(std::string_view key) const {
    if (!value_.ok()) return argument_error(key, value_.error().message());
    const json::Value& args = *value_;
    const json::Value* found = nullptr;
    if (args.kind() == json::Kind::object) {
        for (const json::Member& member : args.as_object()) {
            if (member.key != key) continue;
            // The walk goes on after a match to catch a second one: with `id` given twice, reading
            // `id` fails while reading `page` still works.
            if (found != nullptr) return argument_error(key, "duplicate field `" + member.key + "`");
            found = &member.value;
        }
    }
    if (found == nullptr) {
        return argument_error(key, "command " + command_ + " missing required key " + std::string(key));
    }
    return found;
}

Error CommandArgs::argument_error(std::string_view key, std::string_view message) const {
    return Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(message));
}

}  // namespace qm::commands
