/*
 * Writes one prompt as a JSON object in three pieces: the short fields before the content, the
 * quoted content, and the short fields after it. Only the three together are valid JSON, so a
 * failed write leaves an unfinished object in the file.
 */
#include "service/upload_body.h"

#include "common/json_write.h"
#include "common/utf8.h"

namespace qm {
namespace {

void add(std::string& out, std::string_view key, std::string_view value) {
    out += out.empty() ? '{' : ',';
    out += json::json_quote(key);
    out += ':';
    out += json::json_quote(value);
}

}  // namespace

std::string withheld_session_title(std::string_view session_id) {
    std::string title = "对话 ";
    append_truncated(title, session_id, 12);
    return title;
}

Status write_upload_body(TempFile& file, const UploadRow& row, std::string_view source, bool titles_withheld) {
    const PromptItem& p = row.item;
    std::string head;
    add(head, "id", p.id);
    add(head, "fingerprint", p.fingerprint);
    add(head, "project", p.project);
    add(head, "session_id", p.session_id);
    add(head, "session_title", titles_withheld ? withheld_session_title(p.session_id) : p.session_title);
    add(head, "timestamp", p.timestamp);
    head += ",\"content\":";
    QM_TRY(file.write_all(head));
    // The content may be large: it goes to the file on its own rather than into one more copy.
    QM_TRY(file.write_all(json::json_quote(row.content)));
    std::string tail;
    add(tail, "source", source);
    add(tail, "tracking_kind", p.tracking_kind);
    // `add` opened the empty `tail` with a brace, but the object is already open: `{"source":` has
    // to become `,"source":` to follow the content.
    tail[0] = ',';
    tail += '}';
    return file.write_all(tail);
}

}  // namespace qm
