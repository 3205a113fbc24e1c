/*
 * Turns parsed JSON values into C++ scalars and records, refusing kinds that the target does not
 * accept. The scalar readers check the kind first, then return the content or an error built from
 * describe() and the wanted type. The read_value overloads wrap them for callers that fill an
 * existing variable. read_struct picks the object or the array form; both hand the matched values
 * to the callbacks in the Field list, which do the writing. Errors made here get their place from
 * the position stored in the value.
 */
#include "common/json_read.h"

#include <charconv>
#include <limits>

#include "common/utf8.h"

namespace qm::json {
namespace {

// Strings in messages are cut: a message may reach the user, a string may be megabytes.
constexpr std::size_t max_described_chars = 64;

// Lower-case digits without padding: 0x1B gives "1b", 0x01 gives "1". Eight characters are enough
// for a 32-bit value.
std::string hex(unsigned value) {
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
    return std::string(buf, end);
}

// Quoted the way serde shows a string: quotes and backslashes escaped, control characters as
// \u{..}, everything else as it is.
std::string quoted(std::string_view s) {
    std::string cut;
    append_truncated(cut, s, max_described_chars);
    // Measured before escaping, because escapes can make the output longer than the input and
    // would hide a cut.
    const bool truncated = cut.size() < s.size();
    std::string out = "\"";
    for (char ch : cut) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += "\\u{" + hex(c) + "}";
                else out += ch;
        }
    }
    if (truncated) out += "…";
    out += '"';
    return out;
}

// Shortest round-trip form, always with a decimal point or an exponent ("2.0", "1.5", "1e300").
std::string float_text(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    // to_chars writes "1e+300"; dropping the plus gives "1e300". Negative exponents such as
    // "1e-07" keep their sign.
    if (auto plus = s.find("e+"); plus != std::string::npos) s.erase(plus + 1, 1);
    // 2.0 arrives here as "2" and needs the suffix to read as a floating point number rather than
    // an integer.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";  // "n": inf and nan
    return s;
}

Error range_error(const Value& v, std::string_view expected) { return invalid_value(v, expected); }

// Integer reading shared by the integer types: fractions are a type error, integers outside
// [lo, hi] a value error.
template <class T>
Result<T> read_integer(const Value& v, std::string_view expected) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (v.kind() == Kind::integer) {
        const std::int64_t i = v.as_int();
        // The std::cmp functions compare by numeric value. With a plain `<`, -1 would be converted
        // to a huge unsigned number when T is uint64_t and pass the lower bound; here it fails for
        // both unsigned types.
        if (std::cmp_less(i, lo) || std::cmp_greater(i, hi)) return range_error(v, expected);
        return static_cast<T>(i);
    }
    if (v.kind() == Kind::unsigned_integer) {
        const std::uint64_t u = v.as_uint();
        // No lower check is needed: `u` cannot be negative, and the lowest value of each T used
        // here is zero or less. For i64, 9223372036854775808 is one too large and is refused.
        if (std::cmp_greater(u, hi)) return range_error(v, expected);
        return static_cast<T>(u);
    }
    return invalid_type(v, expected);
}

}  // namespace

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Kind::null: return "null";
        case Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::integer: return "integer `" + std::to_string(v.as_int()) + "`";
        case Kind::unsigned_integer: return "integer `" + std::to_string(v.as_uint()) + "`";
        case Kind::floating: return "floating point `" + float_text(v.as_double()) + "`";
        case Kind::string: return "string " + quoted(v.as_string());
        case Kind::array: return "sequence";
        case Kind::object: return "map";
    }
    return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
    return error_at(found, "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
    return error_at(found, "invalid value: " + describe(found) + ", expected " + std::string(expected));
}

// The place named is the last byte of `at`, so an error about a whole object points to its closing
// brace. A value with no known position gives the bare message.
Error error_at(const Value& at, std::string_view message) { return Error(at_position(message, at.position())); }

Result<std::string> read_string(const Value& v) {
    if (v.kind() != Kind::string) return invalid_type(v, "a string");
    return v.as_string();
}

Result<bool> read_bool(const Value& v) {
    if (v.kind() != Kind::boolean) return invalid_type(v, "a boolean");
    return v.as_bool();
}

Result<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
Result<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }

// Accepts all three number kinds. Integers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
Result<double> read_f64(const Value& v) {
    switch (v.kind()) {
        case Kind::floating: return v.as_double();
        case Kind::integer: return static_cast<double>(v.as_int());
        case Kind::unsigned_integer: return static_cast<double>(v.as_uint());
        default: return invalid_type(v, "f64");
    }
}

// These overloads let the Field helpers and the optional and vector readers choose a scalar reader
// by the type of the output alone.
Status read_value(const Value& v, std::string& out) {
    QM_TRY_ASSIGN(out, read_string(v));
    return ok();
}
Status read_value(const Value& v, bool& out) {
    QM_TRY_ASSIGN(out, read_bool(v));
    return ok();
}
Status read_value(const Value& v, std::uint32_t& out) {
    QM_TRY_ASSIGN(out, read_u32(v));
    return ok();
}
Status read_value(const Value& v, std::uint64_t& out) {
    QM_TRY_ASSIGN(out, read_u64(v));
    return ok();
}
Status read_value(const Value& v, std::int64_t& out) {
    QM_TRY_ASSIGN(out, read_i64(v));
    return ok();
}
Status read_value(const Value& v, double& out) {
    QM_TRY_ASSIGN(out, read_f64(v));
    return ok();
}

namespace {

// A null for a nullable field counts as present but never reaches the callback, so the output
// keeps its earlier value.
Status read_field(const Field& f, const Value& v) {
    if (f.presence == Presence::nullable && v.is_null()) return ok();
    return f.read(v);
}

std::string length_expectation(std::string_view name, std::size_t fields) {
    return std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

// Walks the document's members, not the field list, so errors surface in document order. Fields
// read before a failure have already been written to their outputs; a caller must not take them as
// untouched after an error.
Status read_struct_object(const Value& v, std::initializer_list<Field> fields) {
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : v.as_object()) {
        std::size_t i = 0;
        for (const Field& f : fields) {
            if (f.key == m.key) break;
            ++i;
        }
        if (i == fields.size()) continue;  // unknown key
        // Checked before reading, so a repeated key never overwrites the first value, and it is
        // reported even if its own value is also of the wrong type.
        if (seen[i]) return error_at(m.value, "duplicate field `" + m.key + "`");
        seen[i] = true;
        QM_TRY(read_field(fields.begin()[i], m.value));
    }
    std::size_t i = 0;
    // Runs only after all members were read without error, and names the first missing required
    // field in field order, not all of them.
    for (const Field& f : fields) {
        if (!seen[i++] && f.presence == Presence::required) {
            return error_at(v, "missing field `" + std::string(f.key) + "`");
        }
    }
    return ok();
}

Status read_struct_array(const Value& v, std::string_view name, std::initializer_list<Field> fields) {
    const auto& elements = v.as_array();
    // Too many elements are refused before any output is written.
    if (elements.size() > fields.size()) {
        return error_at(v, "invalid length " + std::to_string(elements.size()) + ", expected " +
                               length_expectation(name, fields.size()));
    }
    std::size_t i = 0;
    for (const Field& f : fields) {
        if (i < elements.size()) {
            QM_TRY(read_field(f, elements[i]));
        } else if (f.presence == Presence::required) {
            // Reached after the earlier elements were read, so a bad element wins over a short
            // array. With three required fields, [1] reads the first, then fails with "invalid
            // length 1, expected struct X with 3 elements". A missing optional or nullable field
            // does not stop the loop, since a later one may be required.
            return error_at(v, "invalid length " + std::to_string(elements.size()) + ", expected " +
                                   length_expectation(name, fields.size()));
        }
        ++i;
    }
    return ok();
}

}  // namespace

Status read_struct(const Value& v, std::string_view name, std::initializer_list<Field> fields) {
    if (v.kind() == Kind::object) return read_struct_object(v, fields);
    if (v.kind() == Kind::array) return read_struct_array(v, name, fields);
    return invalid_type(v, name);
}

}  // namespace qm::json
