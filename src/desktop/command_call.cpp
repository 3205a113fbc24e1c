#include "desktop/command_call.h"

#include <cstddef>
#include <optional>

#include "common/json_parse.h"

namespace qm {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

// Just past the string that opens at `i`.
std::size_t string_end(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

// Just past the value that starts at `i`.
std::size_t value_end(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return string_end(text, i);
    if (text[i] == '{' || text[i] == '[') {
        std::size_t depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = string_end(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
}

// The text of the member `key` of the object `text`, which the strict reader has accepted.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
    std::size_t i = skip_space(text, 0);
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    for (;;) {
        i = skip_space(text, i);
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        const std::size_t key_end = string_end(text, i);
        auto name = json::parse(text.substr(i, key_end - i));
        i = skip_space(text, key_end);
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        const std::size_t start = skip_space(text, i + 1);
        const std::size_t end = value_end(text, start);
        if (name.ok() && name->kind() == json::Kind::string && name->as_string() == key)
            return text.substr(start, end - start);
        i = skip_space(text, end);
        if (i >= text.size() || text[i] != ',') return std::nullopt;
        ++i;
    }
}

}  // namespace

Result<CommandCall> read_command_call(std::string_view message) {
    // The strict reader first: it checks the whole text and bounds its nesting.
    auto parsed = json::parse(message);
    if (!parsed.ok() || parsed->kind() != json::Kind::object) return Error(kInvalidCallText);
    const json::Value* command = nullptr;
    const json::Value* args = nullptr;
    for (const json::Member& member : parsed->as_object()) {
        const json::Value** slot = member.key == "command" ? &command : member.key == "args" ? &args : nullptr;
        if (slot == nullptr) continue;
        if (*slot != nullptr) return Error(kInvalidCallText);
        *slot = &member.value;
    }
    if (command == nullptr || command->kind() != json::Kind::string) return Error(kInvalidCallText);
    CommandCall call{command->as_string(), "{}"};
    if (args == nullptr || args->is_null()) return call;
    if (args->kind() != json::Kind::object)
        return Error("invalid args for command `" + call.name + "`: the arguments must be one JSON object");
    const std::optional<std::string_view> text = member_text(message, "args");
    if (!text) return Error(kInvalidCallText);
    call.args = std::string(*text);
    return call;
}

}  // namespace qm
