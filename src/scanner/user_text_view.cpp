/*
 * Walks one JSON line with a pull reader and builds only the strings wanted, skipping every other
 * value without storing it. Control goes down one level per function: the line's object, its
 * payload, then the content array, where the caller's predicate picks elements by index. All
 * levels write into one view, and the first error ends the reading.
 */
#include "scanner/user_text_view.h"

#include "scanner/session_record.h"
#include "scanner_json/json_pull_reader.h"

namespace qm {
namespace {

using json::PullKind;
using json::PullReader;

constexpr std::string_view user_message = "a user message";

Status read_content(PullReader& r, const std::function<bool(std::size_t)>& considered, UserTextView& out) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    // Peeking leaves the value unread, so invalid_type can still take it to describe what was
    // found.
    if (kind != PullKind::array) return r.invalid_type("message content");
    out = {};
    QM_TRY(r.begin_array());
    for (std::size_t i = 0;; ++i) {
        QM_TRY_ASSIGN(const bool element, r.next_element());
        if (!element) break;
        // Counted before the filter, so skipped elements count too; the caller compares this total
        // with its number of kinds.
        ++out.content_elements;
        if (!considered(i)) {
            // The value must be passed over even when unwanted, since next_element expects a comma
            // or the closing bracket next.
            QM_TRY(r.skip_value());
            continue;
        }
        Part part;
        QM_TRY(json::pull_value(r, part));
        if ((part.type == "text" || part.type == "input_text") && part.text) {
            // Texts "a", "", "b" give "a\n\nb", while a leading "" leaves no line feed before "a".
            if (out.text.empty()) {
                out.text = std::move(*part.text);
            } else {
                out.text += '\n';
                out.text += *part.text;
            }
        }
    }
    return ok();
}

Status read_payload(PullReader& r, UserTextForm form, const std::function<bool(std::size_t)>& considered,
                    UserTextView& out) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind != PullKind::object) return r.invalid_type(user_message);
    out = {};
    const std::string_view wanted = form == UserTextForm::event ? "message" : "content";
    QM_TRY(r.begin_object());
    for (;;) {
        QM_TRY_ASSIGN(const bool member, r.next_member());
        if (!member) return ok();
        // A key too long for the reader is kept only as a prefix, so it must not be compared as if
        // it were whole.
        if (!r.key_whole() || r.key() != wanted) {
            QM_TRY(r.skip_value());
        } else if (form == UserTextForm::event) {
            out.content_elements = 0;
            QM_TRY(r.read_string(out.text));
        } else {
            QM_TRY(read_content(r, considered, out));
        }
    }
}

}  // namespace

Result<UserTextView> read_user_text_view(ByteReader& line, UserTextForm form,
                                         const std::function<bool(std::size_t index)>& considered) {
    PullReader r(line);
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind != PullKind::object) return r.invalid_type(user_message);
    UserTextView view;
    QM_TRY(r.begin_object());
    for (;;) {
        QM_TRY_ASSIGN(const bool member, r.next_member());
        if (!member) break;
        if (r.key_whole() && r.key() == "payload") QM_TRY(read_payload(r, form, considered, view));
        else QM_TRY(r.skip_value());
    }
    // The closing brace alone does not end the check: this rejects anything but white space after
    // it and reports a read failure met there.
    QM_TRY(r.finish());
    return view;
}

}  // namespace qm
