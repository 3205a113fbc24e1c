#pragma once
// JSON string quoting for texts written by hand (documents are otherwise written with
// nlohmann::ordered_json, whose escaping this matches).

#include <string>
#include <string_view>

namespace qm::json {

// `utf8` as a JSON string literal: quotes included; `"` `\` and the control characters below
// 0x20 escaped (\b \f \n \r \t, else \u00xx in lower case); everything else, non-ASCII included,
// kept as it is. Ill-formed UTF-8 is replaced by U+FFFD first, so the result is always valid.
std::string json_quote(std::string_view utf8);

}  // namespace qm::json
