#pragma once
// The list's query as the page sends it: a JSON object of up to five keys, or an array of the
// same values in this order.

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/json_value.h"

namespace qm::commands {

struct PromptQuery {
    std::string project;     // project key; empty: every project
    std::string session_id;  // empty: every conversation
    std::string status;      // status word; empty: every status
    std::string search;      // text sought in the title and the full text; empty: no search
    std::uint32_t page = 0;  // counted from 1; 0 reads as 1
    bool operator==(const PromptQuery&) const = default;
};

// Absent keys keep their defaults, unknown keys are skipped; a repeated key, a value of another
// type, a page outside u32 or more than five array elements is refused ("struct PromptQuery").
Result<PromptQuery> read_prompt_query(const json::Value& value);

}  // namespace qm::commands
