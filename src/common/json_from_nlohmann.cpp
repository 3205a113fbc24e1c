/*
 * Copies a parsed nlohmann tree into the program's own Value, depth first. One template serves
 * both the sorted and the insertion-ordered document type. The first error met anywhere in the
 * tree ends the conversion and is returned unchanged.
 */
#include "common/json_from_nlohmann.h"

#include <nlohmann/json.hpp>

namespace qm::json {
namespace {

// Recursion is bounded by max_depth: the depth is checked before going a level deeper.
template <class Json>
Result<Value> convert(const Json& j, std::size_t depth) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value::boolean(j.template get<bool>());
        case nlohmann::json::value_t::number_integer: return Value::integer(j.template get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return Value::unsigned_integer(j.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return Value::floating(j.template get<double>());
        case nlohmann::json::value_t::string: return Value::string(j.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            // The top level is depth 0, and only containers are checked. If the limit were 2,
            // [[1]] would pass, as the number at depth 2 is no container, while [[[]]] would fail
            // at its innermost array.
            if (depth >= max_depth) return Error("recursion limit exceeded");
            Value::Array out;
            out.reserve(j.size());
            for (const auto& element : j) {
                QM_TRY_ASSIGN(Value v, convert(element, depth + 1));
                out.push_back(std::move(v));
            }
            return Value::array(std::move(out));
        }
        case nlohmann::json::value_t::object: {
            if (depth >= max_depth) return Error("recursion limit exceeded");
            Value::Object out;
            out.reserve(j.size());
            // Members are appended in the order the source document iterates them, so that order
            // carries over.
            for (const auto& [key, element] : j.items()) {
                QM_TRY_ASSIGN(Value v, convert(element, depth + 1));
                out.push_back(Member{key, std::move(v)});
            }
            return Value::object(std::move(out));
        }
        // Both kinds leave the switch for the shared error below, so a discarded value is reported
        // as binary data too.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: break;
    }
    return Error("invalid type: binary data, expected a JSON value");
}

}  // namespace

Result<Value> from_nlohmann(const nlohmann::json& j) { return convert(j, 0); }
Result<Value> from_nlohmann(const nlohmann::ordered_json& j) { return convert(j, 0); }

}  // namespace qm::json
