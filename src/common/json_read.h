#pragma once
// Typed, strict reading of a json::Value, with serde-style messages. Nothing is coerced: a value
// of another JSON type is refused, and null only means "none" where the caller asks for it
// (read_nullable, std::optional outputs, Presence::nullable).
//
// Messages (each followed by " at line L column C" when the value came from parsed text):
//   "invalid type: <found>, expected <what>"    e.g. "invalid type: string \"1\", expected u32"
//   "invalid value: <found>, expected <what>"   e.g. "invalid value: integer `-1`, expected u32"
//   "missing field `key`"  "duplicate field `key`"
//   "invalid length N, expected struct X with M elements"   (M = the number of fields)
// <found> is describe(): "null", "boolean `true`", "integer `1`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map". <what> is "a string", "a boolean", "u32", "u64", "i64",
// "f64", "a sequence" or the record's name ("struct Project").
// A failure inside a nested value is returned as that innermost message, without a path.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json_value.h"

namespace qm::json {

std::string describe(const Value& found);

Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
// Any other message, placed at `at`.
Error error_at(const Value& at, std::string_view message);

Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
Result<double> read_f64(const Value& v);  // an integer or a fraction

template <class R>
struct result_value;
template <class T>
struct result_value<Result<T>> {
    using type = T;
};
// The T of a reader `Result<T> read(const Value&)`.
template <class F>
using read_type = typename result_value<std::invoke_result_t<F&, const Value&>>::type;

// null gives none; anything else goes to `read`.
template <class F>
Result<std::optional<read_type<F>>> read_nullable(const Value& v, F&& read) {
    if (v.is_null()) return std::optional<read_type<F>>();
    auto r = read(v);
    if (!r.ok()) return std::move(r).error();
    return std::optional<read_type<F>>(std::move(r).value());
}

// A JSON array, each element read by `read`; anything else is "expected a sequence".
template <class F>
Result<std::vector<read_type<F>>> read_list(const Value& v, F&& read) {
    if (v.kind() != Kind::array) return invalid_type(v, "a sequence");
    std::vector<read_type<F>> out;
    out.reserve(v.as_array().size());
    for (const Value& element : v.as_array()) {
        auto r = read(element);
        if (!r.ok()) return std::move(r).error();
        out.push_back(std::move(r).value());
    }
    return out;
}

// Reading into an existing object, chosen by its type; records add their own overload
// `Status read_value(const json::Value&, Project&)` (found through argument-dependent lookup).
Status read_value(const Value& v, std::string& out);
Status read_value(const Value& v, bool& out);
Status read_value(const Value& v, std::uint32_t& out);
Status read_value(const Value& v, std::uint64_t& out);
Status read_value(const Value& v, std::int64_t& out);
Status read_value(const Value& v, double& out);

// null gives none.
template <class T>
Status read_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return ok();
    }
    T inner{};
    QM_TRY(read_value(v, inner));
    out = std::move(inner);
    return ok();
}

template <class T>
Status read_value(const Value& v, std::vector<T>& out) {
    QM_TRY_ASSIGN(out, read_list(v, [](const Value& element) -> Result<T> {
                      T item{};
                      QM_TRY(read_value(element, item));
                      return item;
                  }));
    return ok();
}

// Records: a struct written as a JSON object, or as a JSON array of its field values in field
// order.
enum class Presence {
    required,  // absent: "missing field `key`" (in array form: "invalid length")
    optional,  // absent: the output keeps the value it had (its default); null is read as a value
    nullable,  // absent or null: the output keeps the value it had
};

struct Field {
    std::string_view key;
    Presence presence;
    // Reads the member's value; not called when the member is absent (or null, for nullable).
    std::function<Status(const Value&)> read;
};

template <class T>
Field required(std::string_view key, T& out) {
    return {key, Presence::required, [&out](const Value& v) { return read_value(v, out); }};
}
template <class T>
Field optional(std::string_view key, T& out) {
    return {key, Presence::optional, [&out](const Value& v) { return read_value(v, out); }};
}
template <class T>
Field nullable(std::string_view key, T& out) {
    return {key, Presence::nullable, [&out](const Value& v) { return read_value(v, out); }};
}

// `name` is what the record is called in messages, e.g. "struct Project".
// Object form: members in any order; unknown keys are skipped whatever their value (also when
// repeated); a field's key given twice is "duplicate field"; members are read in document order,
// so the first failing member decides the error, and missing fields are reported last.
// Array form: element i is field i (a null element of a nullable field keeps the default);
// missing trailing elements keep their defaults unless one of them is required; more elements
// than fields is an invalid length.
// Any other JSON type: "invalid type: ..., expected <name>".
Status read_struct(const Value& v, std::string_view name, std::initializer_list<Field> fields);

}  // namespace qm::json
