#pragma once
// A point in time as milliseconds since 1970-01-01T00:00:00Z, limited to the proleptic Gregorian
// years −262144 (its last day only) through 262142, and its UTC calendar form.

#include <compare>
#include <cstdint>
#include <optional>

namespace qm {

class Instant {
public:
    // The archive stores this value as the cutoff of "all history"; archives already written
    // rely on it. It is one day before −262143-01-01T00:00:00Z by the calendar.
    static constexpr std::int64_t kEarliestMs = -8334601315200000;  // −262144-12-31T00:00:00Z
    static constexpr std::int64_t kLatestMs = 8210266876799999;     // 262142-12-31T23:59:59.999Z

    constexpr Instant() = default;  // 1970-01-01T00:00:00Z

    static constexpr Instant earliest() { return Instant(kEarliestMs); }
    static constexpr Instant latest() { return Instant(kLatestMs); }
    // None outside [earliest, latest].
    static constexpr std::optional<Instant> from_ms(std::int64_t ms) {
        if (ms < kEarliestMs || ms > kLatestMs) return std::nullopt;
        return Instant(ms);
    }

    constexpr std::int64_t ms() const { return ms_; }

    // Checked arithmetic: none when the result would leave the valid range.
    std::optional<Instant> plus_ms(std::int64_t delta) const;
    std::optional<Instant> minus_ms(std::int64_t delta) const;
    std::optional<Instant> minus_hours(std::int64_t hours) const;

    friend constexpr auto operator<=>(Instant, Instant) = default;

private:
    constexpr explicit Instant(std::int64_t ms) : ms_(ms) {}
    std::int64_t ms_ = 0;
};

// The system clock, truncated to milliseconds.
Instant now();

// A UTC calendar date and time of day.
struct CivilTime {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..days in month
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0..59
    int millisecond = 0;

    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

bool is_leap_year(std::int64_t year);
int days_in_month(std::int64_t year, int month);  // 0 for a month outside 1..12

CivilTime to_civil(Instant t);
// None when a field is out of its calendar range or the instant would leave the valid range.
std::optional<Instant> from_civil(const CivilTime& c);

}  // namespace qm
