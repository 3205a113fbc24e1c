#include "server/withdrawal_page.h"

#include "common/json_parse.h"
#include "common/json_read.h"

namespace qm {

Status read_value(const json::Value& v, Withdrawal& out) {
    return json::read_struct(v, "struct Withdrawal",
                             {json::required("id", out.id), json::required("fingerprint", out.fingerprint),
                              json::required("seq", out.seq)});
}

Status read_value(const json::Value& v, WithdrawalPage& out) {
    return json::read_struct(v, "struct WithdrawalPage",
                             {json::required("items", out.items), json::required("next_after", out.next_after),
                              json::required("has_more", out.has_more)});
}

Result<WithdrawalPage> parse_withdrawal_page(std::string_view body) {
    // Members the page does not know are checked for syntax but never built.
    const json::MemberFilter keep = [](std::size_t depth, std::string_view key) {
        // Depth 1 holds the page's members, depth 3 those of its items.
        if (depth == 1) return key == "items" || key == "next_after" || key == "has_more";
        if (depth == 3) return key == "id" || key == "fingerprint" || key == "seq";
        return true;
    };
    QM_TRY_ASSIGN(const json::Value value, json::parse(body, keep));
    WithdrawalPage page;
    QM_TRY(read_value(value, page));
    return page;
}

}  // namespace qm
