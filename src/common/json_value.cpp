/*
 * Position suffixes for messages, member lookup by linear search, and equality across the two
 * integer kinds.
 */
#include "common/json_value.h"

namespace qm::json {

std::string at_position(std::string_view message, Position position) {
    std::string out(message);
    if (position.known()) {
        out += " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
    }
    return out;
}

const Value* Value::find(std::string_view key) const {
    if (kind() != Kind::object) return nullptr;
    for (const Member& m : as_object()) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

bool operator==(const Value& a, const Value& b) {
    // The sign test must come first: cast to unsigned, -1 would equal 18446744073709551615. The
    // mirrored case swaps its operands and lands here, while an integer never equals a floating
    // value.
    if (a.kind() == Kind::integer && b.kind() == Kind::unsigned_integer) {
        return a.as_int() >= 0 && static_cast<std::uint64_t>(a.as_int()) == b.as_uint();
    }
    if (a.kind() == Kind::unsigned_integer && b.kind() == Kind::integer) return b == a;
    return a.v_ == b.v_;
}

}  // namespace qm::json
