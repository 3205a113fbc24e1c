/*
 * Checks the conversion between Instant, a bounded count of milliseconds from 1970 UTC, and
 * calendar fields. The tests fix both range ends, sample round trips between them, feed in
 * impossible dates and push arithmetic past the ends. Failure is an empty result, not an exception
 * or a clamped value.
 */
#include "common/instant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/time_text.h"

namespace qm {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Dereferences without a check, so ms must lie between kEarliestMs and kLatestMs.
Instant at(std::int64_t ms) { return *Instant::from_ms(ms); }

TEST(Instant, RangeEndsMatchTheirCalendarDates) {
    EXPECT_EQ(Instant::earliest().ms(), -8334601315200000);
    // One day, 86,400,000 ms, after the earliest instant, which is why that one falls on December
    // 31 of the year before.
    EXPECT_EQ(from_civil({-262143, 1, 1, 0, 0, 0, 0})->ms(), -8334601228800000);
    EXPECT_EQ(to_civil(Instant::earliest()), (CivilTime{-262144, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(from_civil({262142, 12, 31, 23, 59, 59, 999}), Instant::latest());
    EXPECT_EQ(to_civil(Instant::latest()), (CivilTime{262142, 12, 31, 23, 59, 59, 999}));
    EXPECT_EQ(rfc3339_millis(Instant::earliest()), "-262144-12-31T00:00:00.000Z");
    EXPECT_EQ(rfc3339_millis(Instant::latest()), "+262142-12-31T23:59:59.999Z");

    EXPECT_FALSE(from_civil({-262144, 12, 30, 23, 59, 59, 999}));
    EXPECT_FALSE(from_civil({262143, 1, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(Instant::from_ms(Instant::kEarliestMs - 1));
    EXPECT_FALSE(Instant::from_ms(Instant::kLatestMs + 1));
    EXPECT_FALSE(Instant::from_ms(kMin));
}

TEST(Instant, CivilConversionRoundTripsAcrossTheRange) {
    // Steps of a prime number of milliseconds land on every kind of day, month and era offset.
    const std::int64_t step = 9'999'999'999'967;
    // The range of about 1.65e16 ms gives some 1,650 samples, and ms + step stays far below the
    // int64 limit.
    for (std::int64_t ms = Instant::kEarliestMs; ms <= Instant::kLatestMs; ms += step) {
        const CivilTime c = to_civil(at(ms));
        ASSERT_EQ(from_civil(c), at(ms)) << ms;
    }
    for (std::int64_t ms : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{951782400000}}) {
        EXPECT_EQ(from_civil(to_civil(at(ms))), at(ms));
    }
    // Days must be floored: dividing -1 ms toward zero would give day 0, January 1, 1970.
    EXPECT_EQ(to_civil(at(-1)), (CivilTime{1969, 12, 31, 23, 59, 59, 999}));
    EXPECT_EQ(to_civil(at(951782400000)), (CivilTime{2000, 2, 29, 0, 0, 0, 0}));
}

TEST(Instant, CivilFieldsOutsideTheCalendarAreRefused) {
    // Leap days need the full rule: 1900 divides by 100 but not by 400, so February 29 is refused
    // there and accepted in 2000. The kMax year must be refused too, not wrapped into range.
    const CivilTime bad[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2026, 13, 1, 0, 0, 0, 0},
        {2026, 0, 1, 0, 0, 0, 0},  {2026, 4, 31, 0, 0, 0, 0}, {2026, 1, 0, 0, 0, 0, 0},
        {2026, 1, 1, 24, 0, 0, 0}, {2026, 1, 1, 0, 60, 0, 0}, {2026, 1, 1, 0, 0, 60, 0},
        {2026, 1, 1, 0, 0, 0, 1000}, {kMax, 1, 1, 0, 0, 0, 0},
    };
    for (const CivilTime& c : bad) EXPECT_FALSE(from_civil(c)) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_TRUE(from_civil({2000, 2, 29, 0, 0, 0, 0}));
    EXPECT_TRUE(from_civil({-4, 2, 29, 0, 0, 0, 0}));  // proleptic: 5 BCE is a leap year
}

TEST(Instant, CheckedArithmeticStopsAtTheRangeEnds) {
    EXPECT_EQ(at(1000).plus_ms(-1001), at(-1));
    EXPECT_EQ(at(0).minus_hours(48), at(-172'800'000));
    EXPECT_EQ(Instant::latest().minus_ms(Instant::kLatestMs - Instant::kEarliestMs), Instant::earliest());

    EXPECT_FALSE(Instant::latest().plus_ms(1));
    EXPECT_FALSE(Instant::earliest().minus_ms(1));
    EXPECT_FALSE(Instant::earliest().plus_ms(-1));
    EXPECT_FALSE(at(0).plus_ms(kMax));
    // -1 - kMax is exactly kMin, so int64 holds it and the range check has to refuse it.
    EXPECT_FALSE(at(-1).minus_ms(kMax));
    EXPECT_FALSE(at(1).minus_ms(kMin));  // overflows int64 itself
    // Converting kMax hours to milliseconds would already overflow, before any subtraction.
    EXPECT_FALSE(at(0).minus_hours(kMax));
    // The longest 32-bit look-back (about 490,000 years) reaches past the earliest instant.
    EXPECT_FALSE(now().minus_hours(4294967295));
    // 2,315,167,032 hours times 3,600,000 is 8,334,601,315,200,000 ms, exactly the distance to the
    // earliest instant; one more hour is refused.
    EXPECT_EQ(at(0).minus_hours(2'315'167'032), Instant::earliest());
    EXPECT_FALSE(at(0).minus_hours(2'315'167'033));
}

TEST(Instant, NowIsAfterThisCodeWasWritten) {
    EXPECT_GT(now(), *parse_rfc3339("2025-01-01T00:00:00Z"));
}

}  // namespace
}  // namespace qm
