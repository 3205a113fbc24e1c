#pragma once
// A json::Value from an already parsed nlohmann document, for data that arrives that way.
// nlohmann has already dropped repeated keys (and json, unlike ordered_json, sorts the keys),
// so text that must be read strictly is better given to json::parse directly.

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"
#include "common/json_value.h"

namespace qm::json {

// Nesting deeper than max_depth gives "recursion limit exceeded"; binary values "invalid type".
// The values carry no position.
Result<Value> from_nlohmann(const nlohmann::json& j);
Result<Value> from_nlohmann(const nlohmann::ordered_json& j);

}  // namespace qm::json
