/*
 * Decides from an already parsed record whether its line can hold typed text and in which form,
 * then has read_user_text_view parse the line's bytes again to build that text. The content kinds
 * kept in the record choose which elements that second pass reads, and its element count then
 * checks the choice.
 */
#include "scanner/user_text.h"

#include <algorithm>
#include <vector>

namespace qm {

Result<std::optional<UserTextView>> read_user_text(LineBuffer& line, const Record& record, std::size_t max_bytes) {
    QM_TRY_ASSIGN(LineReader reader, LineReader::open(line));
    return read_user_text(reader, record, max_bytes);
}

Result<std::optional<UserTextView>> read_user_text(ByteReader& line, const Record& record, std::size_t max_bytes) {
    const std::optional<UserTextView> none;
    if (!record.payload) return none;
    const Payload& p = *record.payload;
    UserTextForm form;
    if (record.type == "event_msg") {
        if (p.type != "user_message") return none;
        form = UserTextForm::event;
    } else if (record.type == "response_item" && p.type == "message" && p.role == "user") {
        form = UserTextForm::response;
    } else {
        return none;
    }

    const std::vector<ContentKind>* kinds = nullptr;
    if (p.internal_chat_message_metadata_passthrough &&
        p.internal_chat_message_metadata_passthrough->content_item_kinds) {
        kinds = &*p.internal_chat_message_metadata_passthrough->content_item_kinds;
    }
    const auto is_user_text = [](ContentKind k) { return k == ContentKind::user_text; };
    // An empty list of kinds ends here too, as none_of is true for an empty range.
    if (form == UserTextForm::response && kinds && std::none_of(kinds->begin(), kinds->end(), is_user_text)) {
        return none;
    }
    // Kinds of user_text and other make this false, so only element 0 is read; without kinds every
    // element is.
    const bool all_user =
        !kinds || std::none_of(kinds->begin(), kinds->end(), [](ContentKind k) { return k == ContentKind::other; });

    // The index is checked against the kinds because the content may have more elements than they
    // do; the count comparison below then rejects it.
    QM_TRY_ASSIGN(UserTextView view, read_user_text_view(line, form, [&](std::size_t i) {
                      return all_user || (i < kinds->size() && (*kinds)[i] == ContentKind::user_text);
                  }, max_bytes));
    // Parts that cannot be matched to their kinds one for one cannot be told apart.
    if (form == UserTextForm::response && kinds && !all_user && view.content_elements != kinds->size()) {
        return none;
    }
    return std::optional<UserTextView>(std::move(view));
}

}  // namespace qm
