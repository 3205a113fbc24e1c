/*
 * Decides from a session header and an index hint which session a file belongs to and whether a
 * sub-agent ran it, and converts that result to and from JSON. The writer and reader must agree on
 * the four key names, because the reader requires them all.
 */
#include "scanner/file_context.h"

#include "common/json_write.h"
#include "common/utf8.h"
#include "scanner_json/json_pull_struct.h"
#include "store/normalize_path.h"

namespace qm {

bool is_user_source(std::string_view source) {
    // This matches anywhere in the text, while the names below must match exactly: "exec" is
    // refused, but "exec2" or an empty source passes.
    if (source.find("subagent") != std::string_view::npos) return false;
    return source != "compact" && source != "review" && source != "exec";
}

std::optional<FileContext> file_context_from_header(const Record& header, const ThreadHint& hint) {
    if (header.type != "session_meta" || !header.payload) return std::nullopt;
    const Payload& p = *header.payload;
    FileContext context;
    // The header's id wins over the hint's, whereas for the title the hint wins. With neither id
    // present, it stays empty and the context is still returned.
    context.session_id = !p.id.empty() ? p.id : hint.id;
    context.cwd = normalize_path(p.cwd);
    append_truncated(context.title, !hint.title.empty() ? hint.title : p.title, title_max_chars);
    // One sign is enough, so a hint of false cannot overrule the header.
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
    // Read on every visit of every file: the streaming reader builds only the four members.
    MemoryReader bytes(text);
    json::PullReader r(bytes);
    FileContext c;
    QM_TRY(json::read_struct(r, "struct FileContext",
                             {json::pull_required("session_id", c.session_id), json::pull_required("cwd", c.cwd),
                              json::pull_required("title", c.title), json::pull_required("subagent", c.subagent)}));
    QM_TRY(r.finish());
    return c;
}

}  // namespace qm
