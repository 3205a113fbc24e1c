#pragma once
// One page of the server's list of prompts the user withdrew on the website.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json_value.h"

namespace qm {

struct Withdrawal {
    std::string id;           // the id the prompt was uploaded under
    std::string fingerprint;  // the fingerprint it was uploaded under
    std::int64_t seq = 0;     // the server's sequence number of the withdrawal
    bool operator==(const Withdrawal&) const = default;
};

struct WithdrawalPage {
    std::vector<Withdrawal> items;  // in increasing seq
    std::int64_t next_after = 0;    // the cursor to ask from next
    bool has_more = false;
    bool operator==(const WithdrawalPage&) const = default;
};

// Each record as a JSON object (every key required, other keys ignored) or as an array of its
// values in field order. Only the JSON types are checked here; sizes and order are the sync's.
Status read_value(const json::Value& v, Withdrawal& out);
Status read_value(const json::Value& v, WithdrawalPage& out);

// Exactly one page and nothing but white space after it; the message is the JSON reader's.
Result<WithdrawalPage> parse_withdrawal_page(std::string_view body);

}  // namespace qm
