#include "scanner/file_context.h"

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/utf8.h"
#include "store/normalize_path.h"

namespace qm {

bool is_user_source(std::string_view source) {
    if (source.find("subagent") != std::string_view::npos) return false;
    return source != "compact" && source != "review" && source != "exec";
}

std::optional<FileContext> file_context_from_header(const Record& header, const ThreadHint& hint) {
    if (header.type != "session_meta" || !header.payload) return std::nullopt;
    const Payload& p = *header.payload;
    FileContext context;
    context.session_id = !p.id.empty() ? p.id : hint.id;
    context.cwd = normalize_path(p.cwd);
    append_truncated(context.title, !hint.title.empty() ? hint.title : p.title, title_max_chars);
    context.subagent = hint.subagent || p.thread_source == "subagent" || p.source.subagent ||
                       !is_user_source(p.source.text) || (p.agent_path && p.agent_path->starts_with("/root/"));
    return context;
}

std::string file_context_json(const FileContext& c) {
    std::string out = "{\"session_id\":";
    out += json::json_quote(c.session_id);
    out += ",\"cwd\":";
    out += json::json_quote(c.cwd);
    out += ",\"title\":";
    out += json::json_quote(c.title);
    out += ",\"subagent\":";
    out += c.subagent ? "true" : "false";
    out += '}';
    return out;
}

Result<FileContext> file_context_from_json(std::string_view text) {
    static constexpr std::string_view keys[] = {"session_id", "cwd", "title", "subagent"};
    // Members of other names are not built.
    const json::MemberFilter known = [](std::size_t depth, std::string_view key) {
        if (depth != 1) return true;
        for (std::string_view k : keys) {
            if (k == key) return true;
        }
        return false;
    };
    QM_TRY_ASSIGN(const json::Value v, json::parse(text, known));
    FileContext c;
    QM_TRY(json::read_struct(v, "struct FileContext",
                             {json::required("session_id", c.session_id), json::required("cwd", c.cwd),
                              json::required("title", c.title), json::required("subagent", c.subagent)}));
    return c;
}

}  // namespace qm
