/*
 * Converts between millisecond instants and UTC calendar fields, and does range-checked arithmetic
 * on instants. Both directions go through a count of days since 1970-01-01, using years that begin
 * in March, and floor division keeps times before 1970 correct. Results that could leave the valid
 * range pass through Instant::from_ms, which refuses them.
 */
#include "common/instant.h"

#include <chrono>

namespace qm {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Floor division for a positive divisor.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps it out of the month arithmetic.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;                                 // [0, 399]
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // [0, 146096]
    // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself, era 4 gives 584388 and the day within the era is 135080; together they
    // make 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// Ties the range constants to the calendar arithmetic at compile time; the upper end is one
// millisecond before the first day outside.
static_assert(days_from_civil(-262144, 12, 31) * kMsPerDay == Instant::kEarliestMs);
static_assert(days_from_civil(262143, 1, 1) * kMsPerDay - 1 == Instant::kLatestMs);

}  // namespace

std::optional<Instant> Instant::plus_ms(std::int64_t delta) const {
    std::int64_t out = 0;
    if (__builtin_add_overflow(ms_, delta, &out)) return std::nullopt;
    return from_ms(out);
}

std::optional<Instant> Instant::minus_ms(std::int64_t delta) const {
    std::int64_t out = 0;
    // Subtracts directly instead of adding the negated delta, since the smallest 64-bit value has
    // no positive counterpart.
    if (__builtin_sub_overflow(ms_, delta, &out)) return std::nullopt;
    return from_ms(out);
}

std::optional<Instant> Instant::minus_hours(std::int64_t hours) const {
    std::int64_t delta = 0;
    if (__builtin_mul_overflow(hours, std::int64_t{3'600'000}, &delta)) return std::nullopt;
    return minus_ms(delta);
}

Instant now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
    // The system clock cannot reach the range ends; clamp rather than fail if it ever did.
    if (ms < Instant::kEarliestMs) return Instant::earliest();
    if (ms > Instant::kLatestMs) return Instant::latest();
    return *Instant::from_ms(ms);
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

CivilTime to_civil(Instant t) {
    // Rounding down keeps the time of day non-negative: −1 ms is day −1 with 86399999 ms, that is
    // 23:59:59.999.
    const std::int64_t days = floor_div(t.ms(), kMsPerDay);
    std::int64_t ms_of_day = t.ms() - days * kMsPerDay;

    // H. Hinnant's civil_from_days.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
    // The corrections take out leap days before dividing by 365. On the last day, 146096, they
    // give 146096 − 100 + 4 − 1 = 145999 and so year 399; without the final term it would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]

    CivilTime c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month 0 here is March, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.millisecond = static_cast<int>(ms_of_day % 1000);
    ms_of_day /= 1000;
    c.second = static_cast<int>(ms_of_day % 60);
    ms_of_day /= 60;
    c.minute = static_cast<int>(ms_of_day % 60);
    c.hour = static_cast<int>(ms_of_day / 60);
    return c;
}

std::optional<Instant> from_civil(const CivilTime& c) {
    // Checked before any arithmetic so that a huge year cannot overflow.
    if (c.year < -262144 || c.year > 262142) return std::nullopt;
    // Also refuses a bad month, for which days_in_month gives 0 and no day fits.
    if (c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
    if (c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 59 ||
        c.millisecond < 0 || c.millisecond > 999) {
        return std::nullopt;
    }
    const std::int64_t ms = days_from_civil(c.year, c.month, c.day) * kMsPerDay +
                            ((c.hour * 60 + c.minute) * 60 + c.second) * std::int64_t{1000} + c.millisecond;
    // The year check lets in all of −262144, so the days before its last one are refused here.
    return Instant::from_ms(ms);
}

}  // namespace qm
