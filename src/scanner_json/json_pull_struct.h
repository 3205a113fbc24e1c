#pragma once
// Records read straight from a PullReader, with the rules and messages of json::read_struct
// (common/json_read.h): an object with members in any order (unknown keys skipped unbuilt, a
// known key twice is "duplicate field", missing required fields reported after the object), or
// an array of the field values in field order (missing trailing fields keep their defaults
// unless required, extra elements are "invalid length"); any other value is "invalid type".

#include <functional>
#include <initializer_list>
#include <string_view>

#include "common/error.h"
#include "common/json_read.h"
#include "scanner_json/json_pull_reader.h"

namespace qm::json {

struct PullField {
    std::string_view key;
    Presence presence;
    // Consumes exactly the member's value; not called when the member is absent (or null, for
    // nullable fields).
    std::function<Status(PullReader&)> read;
};

// `name` is what the record is called in messages, e.g. "struct Record".
Status read_struct(PullReader& r, std::string_view name, std::initializer_list<PullField> fields);

// Field readers for the common member types; null is handled by the field's presence.
Status pull_value(PullReader& r, std::string& out);
Status pull_value(PullReader& r, bool& out);
Status pull_value(PullReader& r, double& out);
template <class T>
Status pull_value(PullReader& r, std::optional<T>& out) {
    T inner{};
    QM_TRY(pull_value(r, inner));
    out = std::move(inner);
    return ok();
}

// A field read with pull_value (or an overload found by argument-dependent lookup).
template <class T>
PullField pull_nullable(std::string_view key, T& out) {
    return {key, Presence::nullable, [&out](PullReader& r) { return pull_value(r, out); }};
}
template <class T>
PullField pull_required(std::string_view key, T& out) {
    return {key, Presence::required, [&out](PullReader& r) { return pull_value(r, out); }};
}

}  // namespace qm::json
