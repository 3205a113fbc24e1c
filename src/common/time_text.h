#pragma once
// Instants as text: RFC 3339 reading and the program's two written forms, and the local date.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/instant.h"

namespace qm {

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Also accepted: 't' or one space in place of
// 'T', 'z' for 'Z', any offset up to ±23:59, any number (at least one) of fraction digits; the
// fraction is cut to milliseconds toward the past. A leap second (:60) reads as the last
// millisecond of its minute (:59.999). Anything else fails with "invalid RFC 3339 time".
Result<Instant> parse_rfc3339(std::string_view text);

// UTC with exactly three fraction digits and 'Z': "2026-01-02T03:04:05.123Z". Years outside
// 0000..9999 carry a sign and at least four digits: "+10000-01-01…", "-0001-…".
std::string rfc3339_millis(Instant t);

// Whether rfc3339_millis writes `t` as RFC 3339 itself: 0000-01-01T00:00:00Z through
// 9999-12-31T23:59:59.999Z, the years of four digits.
bool rfc3339_representable(Instant t);

// UTC with the offset "+00:00" and no fraction when the milliseconds are 0, else three digits:
// "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05.123+00:00".
std::string rfc3339_offset_utc(Instant t);

// The calendar date in the local time zone, "%Y-%m-%d" with the year written as above.
std::string local_date(Instant t);

}  // namespace qm
