/*
 * Decides from an already parsed record whether its line can hold user text, and only then parses
 * the line again to build that text. The record's type, payload type and role select the form to
 * read. Content kinds, when present, become a filter telling the second reading which elements to
 * build, and their number is checked against the elements it counted.
 */
#include "scanner/user_text.h"

#include <algorithm>
#include <vector>

#include "scanner/user_text_view.h"

namespace qm {

Result<std::optional<std::string>> read_user_text(LineBuffer& line, const Record& record) {
    QM_TRY_ASSIGN(LineReader reader, LineReader::open(line));
    return read_user_text(reader, record);
}

Result<std::optional<std::string>> read_user_text(ByteReader& line, const Record& record) {
    if (!record.payload) return std::optional<std::string>();
    const Payload& p = *record.payload;
    UserTextForm form;
    if (record.type == "event_msg") {
        if (p.type != "user_message") return std::optional<std::string>();
        form = UserTextForm::event;
    } else if (record.type == "response_item" && p.type == "message" && p.role == "user") {
        form = UserTextForm::response;
    } else {
        return std::optional<std::string>();
    }

    const std::vector<ContentKind>* kinds = nullptr;
    if (p.internal_chat_message_metadata_passthrough &&
        p.internal_chat_message_metadata_passthrough->content_item_kinds) {
        kinds = &*p.internal_chat_message_metadata_passthrough->content_item_kinds;
    }
    const auto is_user_text = [](ContentKind k) { return k == ContentKind::user_text; };
    // Also true for an empty list, so a response item whose kinds are present but empty gives
    // none, unread.
    if (form == UserTextForm::response && kinds && std::none_of(kinds->begin(), kinds->end(), is_user_text)) {
        return std::optional<std::string>();
    }
    const bool all_user =
        !kinds || std::none_of(kinds->begin(), kinds->end(), [](ContentKind k) { return k == ContentKind::other; });

    // With kinds {user_text, other} only element 0 is built. The bound check covers content longer
    // than its kinds: the surplus is skipped here, then the count check below turns the result
    // into none.
    QM_TRY_ASSIGN(UserTextView view, read_user_text_view(line, form, [&](std::size_t i) {
                      return all_user || (i < kinds->size() && (*kinds)[i] == ContentKind::user_text);
                  }));
    // Parts that cannot be matched to their kinds one for one cannot be told apart.
    if (form == UserTextForm::response && kinds && !all_user && view.content_elements != kinds->size()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(view.text));
}

}  // namespace qm
