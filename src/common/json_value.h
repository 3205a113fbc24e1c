#pragma once
// A parsed JSON value as the readers see it: object members stay in document order and repeated
// keys are all kept (the readers decide what a repeated key means). Every value parsed from text
// remembers where it ended, so reading errors can name the place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::json {

// Arrays and objects nest at most this many levels deep.
inline constexpr std::size_t max_depth = 128;

// The order matches the alternatives of Value's storage.
enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

// 1-based line and column of a byte; line 0 means unknown (a value not parsed from text).
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool known() const { return line != 0; }
    bool operator==(const Position&) const = default;
};

// `message` followed by " at line L column C" when the position is known.
std::string at_position(std::string_view message, Position position);

struct Member;

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    // The bodies that build a Value's storage need Member complete, so they follow it below
    // (clang instantiates the vector's constexpr members where they are first used).
    Value() = default;  // null
    static Value boolean(bool b);
    // The parser gives integers written with a minus sign (also -0) as `integer`, all others as
    // `unsigned_integer`; readers must accept either kind for any value.
    static Value integer(std::int64_t i);
    static Value unsigned_integer(std::uint64_t u);
    static Value floating(double d);
    static Value string(std::string s);
    static Value array();  // empty
    static Value array(Array a);
    static Value object();  // empty
    static Value object(Object o);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::null; }

    // Accessors require the matching kind (std::bad_variant_access otherwise).
    bool as_bool() const { return std::get<1>(v_); }
    std::int64_t as_int() const { return std::get<2>(v_); }
    std::uint64_t as_uint() const { return std::get<3>(v_); }
    double as_double() const { return std::get<4>(v_); }
    const std::string& as_string() const { return std::get<5>(v_); }
    const Array& as_array() const { return std::get<6>(v_); }
    Array& as_array() { return std::get<6>(v_); }
    const Object& as_object() const { return std::get<7>(v_); }
    Object& as_object() { return std::get<7>(v_); }

    // The first member named `key` of an object; nullptr when there is none or this is no object.
    const Value* find(std::string_view key) const;

    // Where the value's last byte stood in the parsed text.
    Position position() const { return position_; }
    void set_position(Position p) { position_ = p; }

    // Compares kinds and contents; positions are ignored. Integers of the two kinds compare by
    // numeric value.
    friend bool operator==(const Value& a, const Value& b);

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::string, Array, Object>;
    explicit Value(Storage v);

    Storage v_;
    Position position_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value(Storage v) : v_(std::move(v)) {}
inline Value Value::boolean(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
inline Value Value::integer(std::int64_t i) { return Value(Storage(std::in_place_index<2>, i)); }
inline Value Value::unsigned_integer(std::uint64_t u) { return Value(Storage(std::in_place_index<3>, u)); }
inline Value Value::floating(double d) { return Value(Storage(std::in_place_index<4>, d)); }
inline Value Value::string(std::string s) { return Value(Storage(std::in_place_index<5>, std::move(s))); }
inline Value Value::array(Array a) { return Value(Storage(std::in_place_index<6>, std::move(a))); }
inline Value Value::object(Object o) { return Value(Storage(std::in_place_index<7>, std::move(o))); }
inline Value Value::array() { return array(Array()); }
inline Value Value::object() { return object(Object()); }

}  // namespace qm::json
