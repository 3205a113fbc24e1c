#include "common/time_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qm {
namespace {

Instant at(std::int64_t ms) { return *Instant::from_ms(ms); }

TEST(ParseRfc3339, ReadsOffsetsSeparatorsAndFractions) {
    struct Case {
        const char* text;
        std::int64_t ms;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01t00:00:00z", 0},
        {"1970-01-01 00:00:00Z", 0},
        {"2026-01-02T03:04:05Z", 1767323045000},
        {"2026-01-02T03:04:05.1Z", 1767323045100},
        {"2026-01-02T03:04:05.12Z", 1767323045120},
        {"2026-01-02T03:04:05.123Z", 1767323045123},
        {"2026-01-02T03:04:05.123456789Z", 1767323045123},
        {"2026-01-02T03:04:05.999999999999999999999Z", 1767323045999},
        {"2026-01-02T04:04:05.123+01:00", 1767323045123},
        {"2026-01-01T21:34:05-05:30", 1767323045000},
        {"2026-01-02T03:04:05+00:00", 1767323045000},
        {"2026-01-02T03:04:05-00:00", 1767323045000},
        {"2026-01-03T03:03:05+23:59", 1767323045000},
        {"2026-01-01T03:05:05-23:59", 1767323045000},
        // Fractions are cut toward the past, also before 1970.
        {"1969-12-31T23:59:59.9995Z", -1},
        {"1969-12-31T23:59:59.001Z", -999},
        {"1969-12-31T23:59:59.0009Z", -1000},
        // A leap second reads as the last millisecond of its minute, whatever its fraction.
        {"2016-12-31T23:59:60Z", 1483228799999},
        {"2016-12-31T23:59:60.5Z", 1483228799999},
        {"2017-01-01T08:59:60+09:00", 1483228799999},
        {"2000-02-29T00:00:00Z", 951782400000},
        // The offset may carry a four-digit year just past either end.
        {"0000-01-01T00:00:00+01:00", -62167222800000},
        {"9999-12-31T23:59:59.999-01:00", 253402304399999},
    };
    for (const Case& c : cases) {
        Result<Instant> r = parse_rfc3339(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r->ms(), c.ms) << c.text;
    }
    EXPECT_EQ(rfc3339_millis(*parse_rfc3339("0000-01-01T00:00:00+01:00")), "-0001-12-31T23:00:00.000Z");
    EXPECT_EQ(rfc3339_millis(*parse_rfc3339("9999-12-31T23:59:59.999-01:00")), "+10000-01-01T00:59:59.999Z");
}

TEST(ParseRfc3339, RefusesInvalidDatesAndShapes) {
    const char* bad[] = {
        "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2026-02-30T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-00-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-01-00T00:00:00Z", "2026-01-01T24:00:00Z",
        "2026-01-01T00:60:00Z", "2026-01-01T00:00:61Z", "2026-01-01T00:00:00+24:00",
        "2026-01-01T00:00:00+01:60",
        "",                           // empty
        "2026-01-01",                 // date only
        "2026-01-01T00:00:00",        // no offset
        "2026-01-01T00:00Z",          // no seconds
        "2026-01-01T00:00:00.Z",      // empty fraction
        "2026-01-01T00:00:00,5Z",     // comma fraction
        "2026-01-01T00:00:00+0100",   // offset without colon
        "2026-01-01T00:00:00+01",     // offset without minutes
        "2026-01-01T00:00:00 Z",      // space before the offset
        "2026-01-01  00:00:00Z",      // two spaces
        "2026-01-01_00:00:00Z",       // other separator
        "26-01-01T00:00:00Z",         // short year
        "+02026-01-01T00:00:00Z",     // signed year
        "2026-1-01T00:00:00Z",        // one-digit month
        "2026-01-01T0:00:00Z",        // one-digit hour
        " 2026-01-01T00:00:00Z",      // leading space
        "2026-01-01T00:00:00Z ",      // trailing space
        "2026-01-01T00:00:00ZZ",      // trailing text
        "2026-01-01T00:00:00UTC",     // named zone
        "２026-01-01T00:00:00Z",      // non-ASCII digit
    };
    for (const char* text : bad) {
        Result<Instant> r = parse_rfc3339(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().message(), "invalid RFC 3339 time") << text;
    }
}

TEST(Rfc3339Output, WritesBothFormsInUtc) {
    struct Case {
        std::int64_t ms;
        const char* millis;
        const char* offset;
    } cases[] = {
        {1767323045123, "2026-01-02T03:04:05.123Z", "2026-01-02T03:04:05.123+00:00"},
        {1767323045000, "2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05+00:00"},
        {1767323045001, "2026-01-02T03:04:05.001Z", "2026-01-02T03:04:05.001+00:00"},
        {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00+00:00"},
        {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999+00:00"},
        {-62135596800000, "0001-01-01T00:00:00.000Z", "0001-01-01T00:00:00+00:00"},
        {-62167219200000, "0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00+00:00"},
        {-62167219200001, "-0001-12-31T23:59:59.999Z", "-0001-12-31T23:59:59.999+00:00"},
        {253402300799999, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999+00:00"},
        {253402300800000, "+10000-01-01T00:00:00.000Z", "+10000-01-01T00:00:00+00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rfc3339_millis(at(c.ms)), c.millis) << c.ms;
        EXPECT_EQ(rfc3339_offset_utc(at(c.ms)), c.offset) << c.ms;
        // Every written form within four-digit years reads back as the same instant.
        const bool four_digit_year = c.millis[0] != '-' && c.millis[0] != '+';
        EXPECT_EQ(rfc3339_representable(at(c.ms)), four_digit_year) << c.ms;
        if (four_digit_year) {
            EXPECT_EQ(parse_rfc3339(c.millis)->ms(), c.ms) << c.millis;
            EXPECT_EQ(parse_rfc3339(c.offset)->ms(), c.ms) << c.offset;
        }
    }
}

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(LocalDate, UsesTheLocalTimeZone) {
    const Instant t = *parse_rfc3339("2026-01-02T03:04:05Z");
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(local_date(t), "2026-01-02");
        EXPECT_EQ(local_date(*parse_rfc3339("0099-03-04T00:00:00Z")), "0099-03-04");
    }
    {
        ScopedTimeZone tz("EST5");  // UTC−5: still the first of January
        EXPECT_EQ(local_date(t), "2026-01-01");
        EXPECT_EQ(local_date(*parse_rfc3339("2026-01-02T05:00:00Z")), "2026-01-02");
        EXPECT_EQ(local_date(*parse_rfc3339("2026-01-02T04:59:59.999Z")), "2026-01-01");
    }
    {
        ScopedTimeZone tz("JST-9");  // UTC+9
        EXPECT_EQ(local_date(*parse_rfc3339("2026-01-01T15:00:00Z")), "2026-01-02");
        EXPECT_EQ(local_date(*parse_rfc3339("2026-01-01T14:59:59.999Z")), "2026-01-01");
    }
}

}  // namespace
}  // namespace qm
