/*
 * Walks the line's JSON once, from the root object through `payload` to its `message` or
 * `content`, and passes over the other members while still checking their syntax. Text is appended
 * straight to one UserTextView, and image labels are taken out by shrinking that string back to a
 * remembered offset. The payload and content readers clear the view before they fill it, so a
 * repeated member replaces what the earlier one left.
 */
#include "scanner/user_text_view.h"

#include <string_view>

#include "scanner/session_record.h"
#include "scanner_json/json_pull_reader.h"

namespace qm {
namespace {

using json::PullKind;
using json::PullReader;

constexpr std::string_view user_message = "a user message";

// How far past the limit a part is still read, so that an image label there is recognised (and
// taken out) rather than cut.
constexpr std::size_t label_room = 64 * 1024;

// The prefix does not itself end in '>', so the shortest named label accepted is "<image name=>".
bool image_open_label(std::string_view s) {
    return s == "<image>" || (s.starts_with("<image name=") && s.ends_with('>'));
}

Status read_content(PullReader& r, const std::function<bool(std::size_t)>& considered, std::size_t max_bytes,
                    UserTextView& out) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind != PullKind::array) return r.invalid_type("message content");
    out = {};
    QM_TRY(r.begin_array());
    // With the default limit, the largest size_t, the sum would wrap round to a small number, so
    // it stops at npos.
    const std::size_t room = max_bytes > std::string::npos - label_room ? std::string::npos : max_bytes + label_room;
    constexpr std::size_t no_label = std::string::npos;
    bool after_image = false;           // the element before is an image
    std::size_t open_label = no_label;  // where the element before, a possible opening label, begins
    for (std::size_t i = 0;; ++i) {
        QM_TRY_ASSIGN(const bool element, r.next_element());
        if (!element) break;
        ++out.content_elements;
        if (!considered(i)) {
            QM_TRY(r.skip_value());
            // A skipped element separates its neighbours: a label before it and an image after it
            // no longer belong together.
            after_image = false;
            open_label = no_label;
            continue;
        }
        // The text goes straight where it is kept, and not much past the limit.
        std::string type;
        const std::size_t start = out.text.size();
        bool has_text = false, cut = false;
        // The type may come after the text in the element, so the text is appended first and taken
        // back below if the type turns out not to contribute.
        QM_TRY(json::pull_part(r, type, [&](PullReader& p) -> Status {
            has_text = true;
            QM_TRY_ASSIGN(cut, p.append_string(out.text, room));
            return ok();
        }));
        const bool image = type == "input_image";
        const bool contributes = has_text && (type == "text" || type == "input_text");
        const std::string_view added = std::string_view(out.text).substr(start);
        std::size_t label = no_label;
        if (!contributes) {
            out.text.resize(start);
        } else if (!cut && after_image && added == "</image>") {
            out.text.resize(start);
        } else {
            out.over_limit = out.over_limit || cut;
            // A cut text is no label: what it would have been is not known.
            if (!cut && image_open_label(added)) label = start;
        }
        // The image's own text is already gone, so the label is the tail of the string: after "ab"
        // and "<image>", open_label is 2 and "ab" remains.
        if (image && open_label != no_label) out.text.resize(open_label);
        after_image = image;
        open_label = label;
    }
    // The size is compared only at the end because a label may pass the limit and then be removed:
    // with a limit of 10, five bytes plus "<image>" make 12, and the image brings them back to 5.
    out.over_limit = out.over_limit || out.text.size() > max_bytes;
    return ok();
}

Status read_payload(PullReader& r, UserTextForm form, const std::function<bool(std::size_t)>& considered,
                    std::size_t max_bytes, UserTextView& out) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind != PullKind::object) return r.invalid_type(user_message);
    out = {};
    const std::string_view wanted = form == UserTextForm::event ? "message" : "content";
    QM_TRY(r.begin_object());
    for (;;) {
        QM_TRY_ASSIGN(const bool member, r.next_member());
        if (!member) return ok();
        // A key that was cut is never compared, since its kept start alone does not identify it.
        if (!r.key_whole() || r.key() != wanted) {
            QM_TRY(r.skip_value());
        } else if (form == UserTextForm::event) {
            out = {};
            QM_TRY_ASSIGN(const bool cut, r.append_string(out.text, max_bytes));
            out.over_limit = cut || out.text.size() > max_bytes;
        } else {
            QM_TRY(read_content(r, considered, max_bytes, out));
        }
    }
}

}  // namespace

Result<UserTextView> read_user_text_view(ByteReader& line, UserTextForm form,
                                         const std::function<bool(std::size_t index)>& considered,
                                         std::size_t max_bytes) {
    PullReader r(line);
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind != PullKind::object) return r.invalid_type(user_message);
    UserTextView view;
    QM_TRY(r.begin_object());
    for (;;) {
        QM_TRY_ASSIGN(const bool member, r.next_member());
        if (!member) break;
        if (r.key_whole() && r.key() == "payload") QM_TRY(read_payload(r, form, considered, max_bytes, view));
        else QM_TRY(r.skip_value());
    }
    // Bytes other than white space after the root object are an error, so the view is returned
    // only once the whole line has been read.
    QM_TRY(r.finish());
    return view;
}

}  // namespace qm
