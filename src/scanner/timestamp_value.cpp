/*
 * Reads a SQLite column into a variant by its storage class and turns such a value into a uniform
 * time text. RFC 3339 text is parsed directly; integers, reals and decimal text all end in
 * from_integer, which tells seconds from milliseconds by magnitude.
 */
#include "scanner/timestamp_value.h"

#include <cmath>
#include <limits>

#include "common/time_text.h"
#include "common/utf8.h"

namespace qm {
namespace {

// The limit itself still counts as seconds; 100000000001 is taken as milliseconds and falls in
// March 1973. Values within the limit can be multiplied by 1000 without overflow.
constexpr std::int64_t kLargestSeconds = 100000000000;

std::optional<std::string> from_integer(std::int64_t v) {
    const bool seconds = v >= -kLargestSeconds && v <= kLargestSeconds;
    const auto t = Instant::from_ms(seconds ? v * 1000 : v);
    if (!t) return std::nullopt;
    return rfc3339_millis(*t);
}

// An optional sign and at least one decimal digit, within the signed 64-bit range.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range is one larger.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before it happens; the division truncates toward zero, which makes
        // the bound exact. At -922337203685477580 a further digit 8 is accepted and reaches the
        // lowest value, while 9 is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 is refused without
        // a minus sign.
        if (value == lowest) return std::nullopt;
        return -value;
    }
    return value;
}

std::int64_t round_clamped(double x) {
    const double r = std::round(x);  // halves away from zero
    // As a double this literal is 2^63, one above the largest integer, so equality must clamp too:
    // casting it would be undefined.
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

IndexValue column_value(const sql::Statement& row, int column) {
    switch (row.column_type(column)) {
        case SQLITE_INTEGER:
            return row.column_int64(column);
        case SQLITE_FLOAT:
            return row.column_double(column);
        case SQLITE_TEXT:
            return row.column_text(column);
        case SQLITE_BLOB:
            return BlobValue{};
        default:
            return std::monostate{};
    }
}

std::optional<std::string> parse_timestamp_value(const IndexValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (!is_valid_utf8(*text)) return std::nullopt;
        if (auto t = parse_rfc3339(*text)) return rfc3339_millis(*t);
        if (auto v = decimal_integer(*text)) return from_integer(*v);
        return std::nullopt;
    }
    if (const auto* v = std::get_if<std::int64_t>(&value)) return from_integer(*v);
    if (const auto* x = std::get_if<double>(&value)) {
        // NaN would fail both comparisons in round_clamped and reach the cast, which is undefined
        // for it.
        if (!std::isfinite(*x)) return std::nullopt;
        // Rounding comes before the unit is chosen, so a real in seconds loses its fraction:
        // 1700000000.6 becomes 1700000001 seconds.
        return from_integer(round_clamped(*x));
    }
    return std::nullopt;
}

}  // namespace qm
