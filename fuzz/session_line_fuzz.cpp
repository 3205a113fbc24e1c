// The streaming reader of session lines, driven three ways over the same bytes: a typed walk of
// every value, a plain skip, and a record read. Each must give the same answer, message included,
// whether the bytes arrive in one window or in many small ones.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "scanner_json/json_pull_reader.h"
#include "scanner_json/json_pull_struct.h"

namespace qm::fuzz {
namespace {

using json::PullKind;
using json::PullReader;

// Writes the double in hexadecimal form, the shortest text that gives back the same bits for a
// finite value, so two reads that differ in the last bit differ in the text too. The longest
// finite value takes 22 characters, which leaves room in the 32-byte buffer.
void put_number(std::string& out, double d) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::hex);
    out.append(buf, r.ptr);
}

// Reads every value with the call meant for its kind; strings are read whole or cut, by depth.
Status walk(PullReader& r, std::string& out, std::size_t depth) {
    // An error from here or from a nested value returns at once, but what was already appended to
    // the text stays there. The caller compares that part as well, so both readings must fail at
    // the same point in the walk.
    QM_TRY_ASSIGN(const PullKind kind, r.peek());
    switch (kind) {
        case PullKind::null: {
            QM_TRY_ASSIGN(const bool null, r.consume_null());
            check(null, "consume_null refused a null");
            out += 'n';
            return ok();
        }
        case PullKind::boolean: {
            QM_TRY_ASSIGN(const bool b, r.read_bool());
            out += b ? 't' : 'f';
            return ok();
        }
        case PullKind::number: {
            QM_TRY_ASSIGN(const double d, r.read_f64());
            put_number(out, d);
            return ok();
        }
        case PullKind::string: {
            std::string s;
            // Even depths read the string whole. Odd depths pass the depth itself as the limit, so
            // a string directly in a top-level array is read with limit 1 and one two levels
            // further down with limit 3. The returned flag goes into the text as '+' or '=', so
            // the windows must agree on it too.
            if (depth % 2 == 0) {
                QM_TRY(r.read_string(s));
            } else {
                QM_TRY_ASSIGN(const bool more, r.read_string_prefix(s, depth));
                out += more ? '+' : '=';
            }
            out += '"' + s + '"';
            return ok();
        }
        case PullKind::array: {
            QM_TRY(r.begin_array());
            out += '[';
            for (;;) {
                QM_TRY_ASSIGN(const bool element, r.next_element());
                if (!element) break;
                QM_TRY(walk(r, out, depth + 1));
                out += ',';
            }
            out += ']';
            return ok();
        }
        case PullKind::object: {
            QM_TRY(r.begin_object());
            out += '{';
            for (;;) {
                QM_TRY_ASSIGN(const bool member, r.next_member());
                if (!member) break;
                // The key is written before the recursion, because a nested object moves the
                // reader on to keys of its own. A key that is not whole is marked with "~:", so a
                // key cut under one window size only would show up as a difference.
                out += std::string(r.key()) + (r.key_whole() ? ":" : "~:");
                QM_TRY(walk(r, out, depth + 1));
                out += ',';
            }
            out += '}';
            return ok();
        }
    }
    return ok();
}

// Puts the outcome in front of the walked text, and does so for failures too. The end of input is
// checked only after a good walk, so the first error is the one reported.
std::string walked(ByteReader& in, std::size_t size) {
    PullReader r(in);
    std::string out;
    Status s = walk(r, out, 0);
    if (s.ok()) s = r.finish();
    if (s.ok()) check(r.offset() == size, "a finished read did not consume the whole input");
    return outcome(s) + " " + out;
}

std::string skipped(ByteReader& in, std::size_t size) {
    PullReader r(in);
    Status s = r.skip_value();
    if (s.ok()) s = r.finish();
    if (s.ok()) check(r.offset() == size, "a finished skip did not consume the whole input");
    return outcome(s);
}

// Only the optional member can hold "no value"; the others start out empty or false.
struct Sample {
    std::string type;
    bool flag = false;
    std::optional<double> when;
    std::string name;
};

// The fields are compared only after a complete read; after an error the outcome alone counts,
// whatever had been filled in by then. With type "a", flag true, name "b" and no number, the part
// after the outcome is " a|t|b|".
std::string as_record(ByteReader& in) {
    PullReader r(in);
    Sample s;
    Status st = json::read_struct(r, "struct Sample",
                                  {json::pull_nullable("type", s.type), json::pull_nullable("flag", s.flag),
                                   json::pull_nullable("when", s.when), json::pull_required("name", s.name)});
    if (st.ok()) st = r.finish();
    std::string out = outcome(st);
    if (st.ok()) {
        out += " " + s.type + "|" + (s.flag ? "t" : "f") + "|" + s.name + "|";
        if (s.when) put_number(out, *s.when);
    }
    return out;
}

// Runs the reading twice over the same text, each time from a fresh byte reader. The small
// capacity is computed from the text, and a mismatch reports both answers. The callable must put
// everything worth comparing into its string.
template <class F>
void same_in_any_windows(std::string_view text, F read, std::string_view what) {
    MemoryReader whole(text);
    const std::string a = read(whole);
    auto pieces = windows(text, small_capacity(text));
    const std::string b = read(pieces);
    check(a == b, what, a + "\n" + b);
}

}  // namespace
}  // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm::fuzz;
    const std::string_view text = as_text(data, size);
    // Each reading is compared only with itself under other windows; the three are not held
    // against one another, since a record read may well refuse a line that walks without error.
    same_in_any_windows(text, [&](qm::ByteReader& in) { return walked(in, size); }, "walk differs by window");
    same_in_any_windows(text, [&](qm::ByteReader& in) { return skipped(in, size); }, "skip differs by window");
    same_in_any_windows(text, [](qm::ByteReader& in) { return as_record(in); }, "record differs by window");
    return 0;
}
