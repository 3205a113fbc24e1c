/*
 * Parses semantic versions strictly and puts them in a total order. The parser cuts the text from
 * the right, build metadata first, then pre-release, then the three core numbers, and checks each
 * part before accepting it. Comparison relies on that checking: an empty pre-release or build
 * string means the part is absent, since an empty part after its sign is refused. The program's
 * own version goes through the same parser.
 */
#include "common/version.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace qm {
namespace {

constexpr std::size_t kMaxVersionText = 128;
constexpr const char* kTooLong = "服务端版本字段过长";
constexpr const char* kInvalid = "服务端版本格式无效";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Returns one part more than there are dots, empty ones included: "1..2" gives "1", "", "2", and
// an empty string gives one empty part. The parts are views into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// A core number: "0" or digits without a leading zero that fit in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` cannot wrap. With value 1844674407370955161 a next
        // digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release part may
// not have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (std::string_view id : split_dots(s)) {
        // An empty part yields one empty identifier, so "1.2.3-" and "1.2.3+" both fail here.
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
        // "0" and "01a" pass, "01" does not. Build metadata is called with false and may hold
        // "01".
        if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

// Two digit strings by value, longer digit strings being larger once leading zeros are gone.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // An all-zero string finds no other digit; the clamp to its size turns it into an empty view,
    // the smallest value.
    std::string_view av = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view bv = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // Working on digit strings instead of integers means identifiers of any length compare without
    // overflow. "10" beats "9" by length.
    if (auto c = av.size() <=> bv.size(); c != 0) return c;
    if (auto c = av <=> bv; c != 0) return c;
    // Equal values with different zero padding must still differ, so "1" ranks below "01". Among
    // parsed versions this arises only in build metadata.
    return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) return compare_numeric(a, b);
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
    const auto as = split_dots(a);
    const auto bs = split_dots(b);
    for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
        if (auto c = compare_identifiers(as[i], bs[i]); c != 0) return c;
    }
    // With all shared identifiers equal the longer list wins: "alpha" ranks below "alpha.1".
    return as.size() <=> bs.size();
}

// A version without a pre-release part ranks above the same version with one.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    if (a.empty() != b.empty()) return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.empty()) return std::strong_ordering::equal;
    return compare_identifier_lists(a, b);
}

// No build metadata ranks below any.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
    if (a.empty() != b.empty()) return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.empty()) return std::strong_ordering::equal;
    return compare_identifier_lists(a, b);
}

}  // namespace

Result<Version> parse_server_version(std::string_view text) {
    // The limit counts bytes and includes a leading "v".
    if (text.size() > kMaxVersionText) return Error(kTooLong);
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);

    Version v;
    // Build metadata must be cut off before the hyphen search, because it may contain hyphens
    // itself: in "1.2.3+a-b" the hyphen does not start a pre-release part.
    if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return Error(kInvalid);
        text = text.substr(0, plus);
    }
    // The first hyphen is the separator; later ones belong to the identifier, so "1.0.0-x-y" has
    // pre-release "x-y".
    if (std::size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
        v.pre_release = std::string(text.substr(hyphen + 1));
        if (!valid_identifiers(v.pre_release, true)) return Error(kInvalid);
        text = text.substr(0, hyphen);
    }
    const auto core = split_dots(text);
    // Short forms such as "1.2" are refused, not filled up with zeros.
    if (core.size() != 3) return Error(kInvalid);
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return Error(kInvalid);
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Reached only when the core numbers are equal, so 1.0.0-alpha.9 < 1.0.0-alpha.10 < 1.0.0 <
    // 1.0.0+1.
    if (auto c = compare_pre_release(a.pre_release, b.pre_release); c != 0) return c;
    return compare_build(a.build, b.build);
}

// Parsed once, on the first call; every caller gets a reference to the same object.
const Version& program_version() {
    // The build's own version always parses; a build where it does not stops here at start.
    static const Version version = [] {
        auto parsed = parse_server_version(program_version_text());
        if (!parsed.ok()) std::abort();
        return std::move(parsed).value();
    }();
    return version;
}

}  // namespace qm
