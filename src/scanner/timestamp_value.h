#pragma once
// A time value as Codex's index database holds it, as a time text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/sqlite.h"

namespace qm {

struct BlobValue {
    bool operator==(const BlobValue&) const = default;
};
// One value of a foreign database, by its storage class.
using IndexValue = std::variant<std::monostate, std::int64_t, double, std::string, BlobValue>;

IndexValue column_value(const sql::Statement& row, int column);

// RFC 3339 text (converted to UTC), or a number of seconds (|v| ≤ 10^11) or milliseconds since
// 1970, given as an integer, a real (rounded half away from zero) or decimal text; answered as
// rfc3339_millis. None for anything else and for instants out of range.
std::optional<std::string> parse_timestamp_value(const IndexValue& value);

}  // namespace qm
