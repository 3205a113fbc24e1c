/*
 * Fills a record from a streaming reader by matching object members or array positions to a list
 * of field descriptors. read_struct peeks at the kind of the next value and hands it to the object
 * or the array walker, which both pass known fields through read_field. Each value must be
 * consumed whole before the walker asks for the next one.
 */
#include "scanner_json/json_pull_struct.h"

#include <string>
#include <vector>

namespace qm::json {
namespace {

std::string length_error(std::size_t found, std::string_view name, std::size_t fields) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(name) + " with " +
           std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

Status read_field(PullReader& r, const PullField& f) {
    // A null is consumed here without calling the field's reader, so its target keeps the value it
    // had.
    if (f.presence == Presence::nullable) {
        QM_TRY_ASSIGN(const bool null, r.consume_null());
        if (null) return ok();
    }
    return f.read(r);
}

Status read_object(PullReader& r, std::initializer_list<PullField> fields) {
    QM_TRY(r.begin_object());
    std::vector<bool> seen(fields.size(), false);
    for (;;) {
        QM_TRY_ASSIGN(const bool member, r.next_member());
        if (!member) break;
        std::size_t i = 0;
        if (r.key_whole()) {
            for (const PullField& f : fields) {
                if (f.key == r.key()) break;
                ++i;
            }
        } else {
            // A cut key is not compared at all; the index one past the last field marks it
            // unknown.
            i = fields.size();
        }
        if (i == fields.size()) {
            QM_TRY(r.skip_value());
            continue;
        }
        if (seen[i]) {
            // key() is a view into the reader's buffer, so the name is copied before reading on.
            // The value is consumed first: a syntax error inside it wins, otherwise the duplicate
            // error lands at its end.
            const std::string key(r.key());
            QM_TRY(r.skip_value());
            return r.error_at_last_end("duplicate field `" + key + "`");
        }
        seen[i] = true;
        QM_TRY(read_field(r, fields.begin()[i]));
    }
    std::size_t i = 0;
    for (const PullField& f : fields) {
        if (!seen[i++] && f.presence == Presence::required) {
            return r.error_at_last_end("missing field `" + std::string(f.key) + "`");
        }
    }
    return ok();
}

Status read_array(PullReader& r, std::string_view name, std::initializer_list<PullField> fields) {
    QM_TRY(r.begin_array());
    std::size_t count = 0;
    for (;;) {
        QM_TRY_ASSIGN(const bool element, r.next_element());
        if (!element) break;
        if (count < fields.size()) QM_TRY(read_field(r, fields.begin()[count]));
        else QM_TRY(r.skip_value());  // counted for the message
        ++count;
    }
    // With three fields, the last one required, two elements give "invalid length 2, expected
    // <name> with 3 elements"; were the last nullable, they would be accepted.
    bool short_of_required = false;
    for (std::size_t i = count; i < fields.size(); ++i) {
        short_of_required = short_of_required || fields.begin()[i].presence == Presence::required;
    }
    if (count > fields.size() || short_of_required) {
        return r.error_at_last_end(length_error(count, name, fields.size()));
    }
    return ok();
}

}  // namespace

Status read_struct(PullReader& r, std::string_view name, std::initializer_list<PullField> fields) {
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    if (kind == PullKind::object) return read_object(r, fields);
    if (kind == PullKind::array) return read_array(r, name, fields);
    return r.invalid_type(name);
}

Status pull_value(PullReader& r, std::string& out) { return r.read_string(out); }

Status pull_value(PullReader& r, bool& out) {
    QM_TRY_ASSIGN(out, r.read_bool());
    return ok();
}

Status pull_value(PullReader& r, double& out) {
    QM_TRY_ASSIGN(out, r.read_f64());
    return ok();
}

}  // namespace qm::json
