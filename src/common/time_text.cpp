/*
 * Converts between instants and text by way of CivilTime. Reading walks the string once with
 * Scanner, gathers the fields, lets from_civil turn them into an instant and then subtracts the
 * offset to reach UTC. Writing goes the other way: to_civil splits the instant, date_time and
 * append_date build the common part, and the callers add milliseconds and a zone suffix. Nothing
 * is kept between calls; only local_date depends on the process's time zone.
 */
#include "common/time_text.h"

#include <time.h>

#include <cstdio>
#include <optional>

namespace qm {
namespace {

constexpr const char* kInvalid = "invalid RFC 3339 time";

// A cursor over the text that moves only forward. A failed digits call may already have consumed
// some digits, so the caller has to give up rather than try another form; take and take_any leave
// the position alone when they fail.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Exactly `n` ASCII digits as a number.
    std::optional<int> digits(int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= s_.size() || !is_digit(s_[pos_])) return std::nullopt;
            v = v * 10 + (s_[pos_++] - '0');
        }
        return v;
    }
    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The next character when it is one of `set`, consumed; else '\0'.
    char take_any(std::string_view set) {
        if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) return s_[pos_++];
        return '\0';
    }
    bool at_digit() const { return pos_ < s_.size() && is_digit(s_[pos_]); }
    bool at_end() const { return pos_ == s_.size(); }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    std::string_view s_;
    std::size_t pos_ = 0;
};

// "YYYY-MM-DDTHH:MM:SS" with the year as described in the header.
void append_date(std::string& out, std::int64_t year, int month, int day) {
    char buf[32];
    const long long y = year;
    // Beyond 0..9999 the sign is written apart and the magnitude padded, so -1 gives "-0001" and
    // not "-001", which %04lld would make of it.
    if (y >= 0 && y <= 9999) {
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", y, month, day);
    } else {
        std::snprintf(buf, sizeof buf, "%c%04lld-%02d-%02d", y < 0 ? '-' : '+', y < 0 ? -y : y, month, day);
    }
    out += buf;
}

std::string date_time(const CivilTime& c) {
    std::string out;
    append_date(out, c.year, c.month, c.day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", c.hour, c.minute, c.second);
    out += buf;
    return out;
}

void append_millis(std::string& out, int ms) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", ms);
    out += buf;
}

}  // namespace

Result<Instant> parse_rfc3339(std::string_view text) {
    Scanner s(text);
    std::optional<int> year = s.digits(4);
    if (!year || !s.take('-')) return Error(kInvalid);
    std::optional<int> month = s.digits(2);
    if (!month || !s.take('-')) return Error(kInvalid);
    std::optional<int> day = s.digits(2);
    if (!day || !s.take_any("Tt ")) return Error(kInvalid);
    std::optional<int> hour = s.digits(2);
    if (!hour || !s.take(':')) return Error(kInvalid);
    std::optional<int> minute = s.digits(2);
    if (!minute || !s.take(':')) return Error(kInvalid);
    std::optional<int> second = s.digits(2);
    if (!second) return Error(kInvalid);

    // Keeping only the first three digits is a floor: the fraction never lowers the time.
    int millis = 0;
    if (s.take('.')) {
        if (!s.at_digit()) return Error(kInvalid);
        int count = 0;
        // Digits after the third are still consumed, or at_end would fail below. ".5" leaves count
        // 1 and millis 5, and the padding loop makes it 500; ".1239" gives 123.
        for (; s.at_digit(); ++count) {
            const int d = *s.digits(1);
            if (count < 3) millis = millis * 10 + d;
        }
        for (; count < 3; ++count) millis *= 10;
    }

    std::int64_t offset_minutes = 0;
    if (!s.take_any("Zz")) {
        const char sign = s.take_any("+-");
        if (sign == '\0') return Error(kInvalid);
        std::optional<int> oh = s.digits(2);
        if (!oh || !s.take(':')) return Error(kInvalid);
        std::optional<int> om = s.digits(2);
        if (!om || *oh > 23 || *om > 59) return Error(kInvalid);
        // Text ahead of UTC has a positive offset, which is subtracted below: "+02:00" is 120
        // minutes, so 12:00 becomes 10:00 UTC.
        offset_minutes = (*oh * 60 + *om) * (sign == '-' ? -1 : 1);
    }
    if (!s.at_end()) return Error(kInvalid);

    CivilTime c{*year, *month, *day, *hour, *minute, *second, millis};
    // This holds for any minute, and a fraction that was read is dropped: 23:59:60.250 becomes
    // 23:59:59.999.
    if (c.second == 60) {
        c.second = 59;
        c.millisecond = 999;
    }
    // Month, day and time of day have been checked only for their digit count, so a none from
    // from_civil is what refuses their values.
    std::optional<Instant> local = from_civil(c);
    if (!local) return Error(kInvalid);
    // A four-digit year shifted by less than a day stays well inside the valid range.
    std::optional<Instant> utc = local->minus_ms(offset_minutes * 60'000);
    if (!utc) return Error(kInvalid);
    return *utc;
}

std::string rfc3339_millis(Instant t) {
    const CivilTime c = to_civil(t);
    std::string out = date_time(c);
    append_millis(out, c.millisecond);
    out += 'Z';
    return out;
}

bool rfc3339_representable(Instant t) {
    constexpr std::int64_t year_0_ms = -62167219200000;          // 0000-01-01T00:00:00Z
    constexpr std::int64_t year_9999_end_ms = 253402300799999;   // 9999-12-31T23:59:59.999Z
    return t.ms() >= year_0_ms && t.ms() <= year_9999_end_ms;
}

std::string rfc3339_offset_utc(Instant t) {
    const CivilTime c = to_civil(t);
    std::string out = date_time(c);
    if (c.millisecond != 0) append_millis(out, c.millisecond);
    out += "+00:00";
    return out;
}

std::string local_date(Instant t) {
    // Division truncates toward zero, so a negative remainder takes one more second off to get the
    // floor: -1 ms gives second -1, and -1000 ms stays at -1.
    const std::int64_t seconds = t.ms() / 1000 - (t.ms() % 1000 < 0 ? 1 : 0);
    const time_t tt = static_cast<time_t>(seconds);
    struct tm local {};
    std::string out;
    if (localtime_r(&tt, &local) != nullptr) {
        // tm_year counts from 1900 and tm_mon from 0. Widening before the addition keeps far years
        // from overflowing int.
        append_date(out, std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday);
    } else {
        // Only for times the C library cannot convert; the UTC date is the closest answer.
        const CivilTime utc = to_civil(t);
        append_date(out, utc.year, utc.month, utc.day);
    }
    return out;
}

}  // namespace qm
