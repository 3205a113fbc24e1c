/*
 * Checks the readers that turn a parsed Value into C++ types, and the exact text of their errors.
 * Test rows mostly run JSON text through parsed(), hand the Value to a reader and compare either
 * the result or the message from error_of(). Scalars come first, then nullable values and lists,
 * then records whose field tables serve both the object and the array form. An error from a nested
 * value reaches the caller unchanged, so its position names the inner value.
 */
#include "common/json_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_parse.h"

namespace qm::json {
namespace {

// Unparsable text marks the test as failed but still returns a null Value, so the remaining rows
// of a table get to run.
Value parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v).value() : Value();
}

// Gives "ok" on success, so good and bad rows can share one expected column.
template <class T>
std::string error_of(const Result<T>& r) {
    return r.ok() ? "ok" : r.error().message();
}

// Scalars are given at line 1 column 1 (or later) so the position suffix is part of every row.
TEST(JsonRead, ScalarReadersRefuseEveryOtherType) {
    using Reader = std::function<Status(const Value&)>;
    // The readers return Results of different types, so this wraps them to return a plain Status
    // and drops the value; only then do they fit one map. The inner lambda captures reader by
    // value because it outlives the call that made it.
    auto as_status = [](auto reader) -> Reader {
        return [reader](const Value& v) -> Status {
            auto r = reader(v);
            if (!r.ok()) return std::move(r).error();
            return ok();
        };
    };
    const std::map<std::string, Reader> readers = {
        {"string", as_status(read_string)}, {"bool", as_status(read_bool)}, {"u32", as_status(read_u32)},
        {"u64", as_status(read_u64)},       {"i64", as_status(read_i64)},   {"f64", as_status(read_f64)},
    };
    // The wording separates two faults. A whole number outside the target range is an invalid
    // value, as with 4294967296 for u32; a value of the wrong kind is an invalid type, which
    // includes 1.0, since floating numbers are not turned into integers. The position is the
    // value's last byte, so null reports column 4.
    struct Case {
        const char* reader;
        const char* text;
        const char* error;
    } cases[] = {
        {"string", "null", "invalid type: null, expected a string at line 1 column 4"},
        {"string", "true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
        {"string", "1", "invalid type: integer `1`, expected a string at line 1 column 1"},
        {"string", "[]", "invalid type: sequence, expected a string at line 1 column 2"},
        {"string", "{}", "invalid type: map, expected a string at line 1 column 2"},
        {"string", "\"\"", "ok"},
        {"bool", "0", "invalid type: integer `0`, expected a boolean at line 1 column 1"},
        {"bool", "\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {"bool", "false", "ok"},
        {"u32", "4294967295", "ok"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"u32", "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"u32", "1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
        {"u32", "1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {"u32", "\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
        {"u32", "null", "invalid type: null, expected u32 at line 1 column 4"},
        {"u32", "-0", "ok"},
        {"u64", "18446744073709551615", "ok"},
        {"u64", "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"u64", "1e300", "invalid type: floating point `1e300`, expected u64 at line 1 column 5"},
        {"i64", "-9223372036854775808", "ok"},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"i64", "false", "invalid type: boolean `false`, expected i64 at line 1 column 5"},
        {"f64", "7", "ok"},
        {"f64", "-7", "ok"},
        {"f64", "\"1.5\"", "invalid type: string \"1.5\", expected f64 at line 1 column 5"},
        {"f64", "[1.5]", "invalid type: sequence, expected f64 at line 1 column 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(readers.at(c.reader)(parsed(c.text))), c.error) << c.reader << " " << c.text;
    }
}

TEST(JsonRead, ScalarValues) {
    EXPECT_EQ(read_u32(parsed("4294967295")).value(), 4294967295u);
    EXPECT_EQ(read_i64(parsed("-5")).value(), -5);
    // Range decides, not the stored kind: a signed reader takes an unsigned Value that fits, and
    // the next line shows the reverse.
    EXPECT_EQ(read_i64(Value::unsigned_integer(5)).value(), 5);
    EXPECT_EQ(read_u32(Value::integer(5)).value(), 5u);  // e.g. from an nlohmann document
    EXPECT_EQ(read_f64(parsed("-7")).value(), -7.0);
    EXPECT_EQ(read_f64(parsed("2.5e-1")).value(), 0.25);
    EXPECT_EQ(read_string(parsed("\"中文\"")).value(), "中文");
}

TEST(JsonRead, DescribedStringsAreEscapedAndCut) {
    EXPECT_EQ(describe(Value::string("a\"b\\c\nd\x01")), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
    // 64 characters are kept and an ellipsis marks the cut; the next line shows that exactly 64
    // stay whole.
    EXPECT_EQ(describe(Value::string(std::string(70, 'x'))), "string \"" + std::string(64, 'x') + "…\"");
    EXPECT_EQ(describe(Value::string(std::string(64, 'x'))), "string \"" + std::string(64, 'x') + "\"");
    // The .0 keeps a floating value from reading like an integer in the message.
    EXPECT_EQ(describe(Value::floating(2.0)), "floating point `2.0`");
    EXPECT_EQ(describe(Value::floating(-0.1)), "floating point `-0.1`");
    // Values not parsed from text carry no position.
    EXPECT_EQ(invalid_type(Value(), "a string").message(), "invalid type: null, expected a string");
}

TEST(JsonRead, NullableAndLists) {
    // Null gives nullopt although read_u32 alone would refuse it; anything else gets the inner
    // reader's result, with its errors unchanged.
    EXPECT_EQ(read_nullable(parsed("null"), read_u32).value(), std::nullopt);
    EXPECT_EQ(read_nullable(parsed("3"), read_u32).value(), 3u);
    EXPECT_EQ(error_of(read_nullable(parsed("\"3\""), read_u32)),
              "invalid type: string \"3\", expected u32 at line 1 column 3");

    EXPECT_EQ(read_list(parsed("[\"a\",\"b\"]"), read_string).value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read_list(parsed("[]"), read_string).value().empty());
    EXPECT_EQ(error_of(read_list(parsed("{}"), read_string)), "invalid type: map, expected a sequence at line 1 column 2");
    EXPECT_EQ(error_of(read_list(parsed("null"), read_string)), "invalid type: null, expected a sequence at line 1 column 4");
    // The innermost message is kept as it is.
    EXPECT_EQ(error_of(read_list(parsed("[\"a\",\n 2]"), read_string)),
              "invalid type: integer `2`, expected a string at line 2 column 2");
}

// A record of the shape the settings entries have: three required fields and a look-back whose
// absence and null differ.
struct Project {
    std::string path, name;
    bool enabled = false;
    // Three cases stay distinct: an absent field leaves 48, null stores nullopt, and 0 is kept as
    // a real value.
    std::optional<std::uint32_t> lookback_hours = 48;
    bool operator==(const Project&) const = default;
};

// The order of the table is the order of the array form, so moving a row changes what
// ["/p","n",true] means. The rows refer to members of p, which must outlive the call. Lists of
// Project further down read their elements through this overload, so its name and signature
// matter.
Status read_value(const Value& v, Project& p) {
    return read_struct(v, "struct Project",
                       {
                           required("path", p.path),
                           required("name", p.name),
                           required("enabled", p.enabled),
                           optional("lookback_hours", p.lookback_hours),
                       });
}

// Returns p only when QM_TRY lets the read pass, so callers do not see a half-read record.
Result<Project> read_project(const Value& v) {
    Project p;
    QM_TRY(read_value(v, p));
    return p;
}

TEST(JsonRead, StructFromObjectOrArray) {
    const Project default_window{"/p", "n", true, 48};
    const Project all_history{"/p", "n", true, std::nullopt};
    const Project zero{"/p", "n", true, 0};
    // Object members may come in any order, and unknown ones such as x are ignored, even when
    // repeated. The array form may stop before a trailing optional field: three of four elements
    // leave the look-back at 48.
    struct Case {
        const char* text;
        Project expected;
    } cases[] = {
        {R"({"path":"/p","name":"n","enabled":true})", default_window},
        {R"({"enabled":true,"x":[1,{"y":[]}],"name":"n","x":null,"path":"/p"})", default_window},
        {R"({"path":"/p","name":"n","enabled":true,"lookback_hours":null})", all_history},
        {R"({"path":"/p","name":"n","enabled":true,"lookback_hours":0})", zero},
        {R"(["/p","n",true])", default_window},
        {R"(["/p","n",true,null])", all_history},
        {R"(["/p","n",true,0])", zero},
    };
    for (const auto& c : cases) {
        auto p = read_project(parsed(c.text));
        ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().message();
        EXPECT_EQ(*p, c.expected) << c.text;
    }
}

TEST(JsonRead, StructErrors) {
    // Members are checked in source order and missing fields afterwards, at the closing brace. So
    // a wrong name at column 21 wins over the second path after it, while a lone duplicate is
    // reported at the end of its second value, column 35. An empty object names path, the first
    // required field in the table. Arrays fail on length when a required element is lacking or
    // there are more than four.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"path":"/p","name":"n"})", "missing field `enabled` at line 1 column 24"},
        {R"({})", "missing field `path` at line 1 column 2"},
        {R"({"path":"/p","name":"n","path":"/q","enabled":true})", "duplicate field `path` at line 1 column 35"},
        {R"({"path":"/p","name":1,"path":"/q"})", "invalid type: integer `1`, expected a string at line 1 column 21"},
        {R"({"path":"/p","name":"n","enabled":true,"lookback_hours":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 58"},
        {R"({"path":"/p","name":"n","enabled":true,"lookback_hours":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 59"},
        {R"({"path":"/p","name":"n","enabled":true,"lookback_hours":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 66"},
        {R"({"path":"/p","name":"n","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 39"},
        {R"({"path":null,"name":"n","enabled":true})", "invalid type: null, expected a string at line 1 column 12"},
        {R"(["/p","n"])", "invalid length 2, expected struct Project with 4 elements at line 1 column 10"},
        {R"([])", "invalid length 0, expected struct Project with 4 elements at line 1 column 2"},
        {R"(["/p","n",true,1,2])", "invalid length 5, expected struct Project with 4 elements at line 1 column 19"},
        {R"(["/p","n",1])", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
        {R"("/p")", "invalid type: string \"/p\", expected struct Project at line 1 column 4"},
        {R"(null)", "invalid type: null, expected struct Project at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_project(parsed(c.text))), c.error) << c.text;
}

// Fields where null means "keep the default", and a hand-written field reader.
struct Line {
    std::string type;
    bool replayed = false;
    std::string source;
    bool subagent = false;
};

Result<Line> read_line(const Value& v) {
    Line line;
    QM_TRY(read_struct(v, "struct Line",
                       {
                           nullable("type", line.type),
                           nullable("replayed", line.replayed),
                           {"source", Presence::nullable,
                            [&](const Value& s) -> Status {
                                // Null does not get here, because Presence::nullable skips it;
                                // otherwise this check would refuse it.
                                if (s.kind() != Kind::string) return invalid_type(s, "a session source");
                                line.source = s.as_string();
                                // Derived from source in the same callback, so the two fields
                                // agree: "my subagent" sets it to true.
                                line.subagent = line.source.find("subagent") != std::string::npos;
                                return ok();
                            }},
                       }));
    return line;
}

TEST(JsonRead, NullableFieldsAndCustomReaders) {
    auto empty = read_line(parsed(R"({"type":null,"replayed":null,"source":null})"));
    ASSERT_TRUE(empty.ok()) << empty.error().message();
    EXPECT_EQ(empty->type, "");
    EXPECT_FALSE(empty->replayed);

    auto full = read_line(parsed(R"(["event_msg",true,"my subagent"])"));
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_EQ(full->type, "event_msg");
    EXPECT_TRUE(full->replayed);
    EXPECT_TRUE(full->subagent);

    EXPECT_TRUE(read_line(parsed("[]")).ok());  // no required fields: an empty array is fine
    EXPECT_EQ(error_of(read_line(parsed(R"({"source":3})"))),
              "invalid type: integer `3`, expected a session source at line 1 column 11");
    // A null still counts as an occurrence of the field, so the second type is a duplicate,
    // reported where null ends.
    EXPECT_EQ(error_of(read_line(parsed(R"({"type":"a","type":null})"))), "duplicate field `type` at line 1 column 23");
}

TEST(JsonRead, NestedRecordsKeepTheInnermostMessage) {
    std::vector<Project> projects;
    // The vector overload reads a JSON list whose elements may mix the array and object forms.
    EXPECT_TRUE(read_value(parsed(R"([["/a","a",true],{"path":"/b","name":"b","enabled":false}])"), projects).ok());
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[1].path, "/b");

    auto status = read_value(parsed("[[\"/a\",\"a\",true],\n{\"path\":\"/b\"}]"), projects);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "missing field `name` at line 2 column 13");
}

}  // namespace
}  // namespace qm::json
