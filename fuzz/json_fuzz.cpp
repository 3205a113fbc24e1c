// The strict JSON parser and the typed readers: text and stream parsing agree, a member filter
// never changes what is accepted, every accepted document written out again parses to the same
// tree, and every reader answers any value without crashing.

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/json_from_nlohmann.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/utf8.h"
#include "fuzz_support.h"
#include "scanner/file_context.h"

namespace qm::fuzz {
namespace {

using json::Kind;
using json::Value;

// Writes a tree as compact JSON that must parse back to an equal tree, so each number has to keep
// its kind as well as its value. It recurses as deep as the document nests.
std::string written(const Value& v) {
    switch (v.kind()) {
        case Kind::null: return "null";
        case Kind::boolean: return v.as_bool() ? "true" : "false";
        case Kind::integer: return std::to_string(v.as_int());
        case Kind::unsigned_integer: return std::to_string(v.as_uint());
        case Kind::floating: {
            char buf[64];
            // Without a precision to_chars gives the shortest digits that read back to the same
            // double, which fit well within 64 bytes.
            const auto r = std::to_chars(buf, buf + sizeof buf, v.as_double());
            std::string s(buf, r.ptr);
            // A whole number comes out bare and would be read back as an integer: 100.0 gives
            // "100", so ".0" is added. "1e+22" already has an exponent and stays as it is.
            if (s.find_first_of(".e") == std::string::npos) s += ".0";
            return s;
        }
        case Kind::string: return json::json_quote(v.as_string());
        case Kind::array: {
            std::string out = "[";
            // `out` holds just the bracket before the first element, so a size above 1 means a
            // comma is due: "[", "[1", "[1,2".
            for (const Value& e : v.as_array()) out += (out.size() > 1 ? "," : "") + written(e);
            return out + "]";
        }
        case Kind::object: {
            std::string out = "{";
            for (const json::Member& m : v.as_object()) {
                out += (out.size() > 1 ? "," : "") + json::json_quote(m.key) + ":" + written(m.value);
            }
            return out + "}";
        }
    }
    return {};
}

// A target for read_struct that mixes plain, optional and list members, so that read_all can pair
// them with the required, nullable and optional field rules.
struct Sample {
    std::string name;
    bool flag = false;
    std::uint32_t count = 0;
    std::optional<std::int64_t> delta;
    std::vector<std::string> tags;
};

// Every reader on every value: only the absence of crashes and of undefined behaviour is checked.
void read_all(const Value& v) {
    (void)json::describe(v);
    (void)json::read_string(v);
    (void)json::read_bool(v);
    (void)json::read_u32(v);
    (void)json::read_u64(v);
    (void)json::read_i64(v);
    (void)json::read_f64(v);
    // Fresh for each value, since the field list refers to its members. Values that are not
    // objects are passed to read_struct too, so its refusals are also exercised.
    Sample s;
    (void)json::read_struct(v, "struct Sample",
                            {json::required("name", s.name), json::nullable("flag", s.flag),
                             json::optional("count", s.count), json::nullable("delta", s.delta),
                             json::optional("tags", s.tags)});
    if (v.kind() == Kind::string) {
        check(is_valid_utf8(v.as_string()), "a parsed string is not UTF-8");
    } else if (v.kind() == Kind::array) {
        for (const Value& e : v.as_array()) read_all(e);
    } else if (v.kind() == Kind::object) {
        for (const json::Member& m : v.as_object()) {
            // Keys need their own check, because the recursion only visits member values.
            check(is_valid_utf8(m.key), "a parsed key is not UTF-8");
            read_all(m.value);
        }
    }
}

}  // namespace
}  // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm;
    using namespace qm::fuzz;
    const std::string_view text = as_text(data, size);
    const auto tree = json::parse(text);

    std::istringstream stream{std::string(text)};
    const auto streamed = json::parse(stream);
    // Compares the error messages too, so both ways must refuse for the same reason.
    check(outcome(tree) == outcome(streamed), "stream and text parse differently", outcome(tree) + "\n" + outcome(streamed));
    // Dereferencing `streamed` is valid here: the outcomes are equal, and a failure always reads
    // "error: ...", never "ok".
    if (tree.ok()) check(*tree == *streamed, "stream and text give different trees");

    // Members left unbuilt are still checked.
    const auto filtered = json::parse(text, [](std::size_t depth, std::string_view key) {
        // A mix of answers: at even depths "id" (length 2) gives true and "type" (4 % 3 = 1) gives
        // false; at odd depths every key gives false. Only the outcomes are compared afterwards,
        // because the filtered tree may lack members.
        return depth % 2 == 0 && key.size() % 3 != 1;
    });
    check(outcome(tree) == outcome(filtered), "a member filter changes the answer", outcome(tree) + "\n" + outcome(filtered));

    if (tree.ok()) {
        read_all(*tree);
        // The trees are compared, not the texts, since spacing and the spelling of numbers change:
        // 1.50 is written as 1.5.
        const std::string again = written(*tree);
        const auto reparsed = json::parse(again);
        check(reparsed.ok(), "a written document does not parse", again + "\n" + outcome(reparsed));
        check(*reparsed == *tree, "a written document parses to another tree", again);
    }

    // Most inputs are no context and end here. For an accepted one, writing and reading must give
    // back an equal value.
    if (auto context = file_context_from_json(text); context.ok()) {
        auto back = file_context_from_json(file_context_json(*context));
        check(back.ok() && *back == *context, "a cursor context does not survive writing");
    }

    // A second source of trees for the readers. Exceptions are off, so a refusal shows as a
    // discarded value; whether this parser agrees with the strict one is not checked.
    const auto lenient = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!lenient.is_discarded()) {
        if (auto v = json::from_nlohmann(lenient); v.ok()) read_all(*v);
    }
    return 0;
}
