/*
 * Checks the JSON parser from text to value tree: which input it refuses, and the line and column
 * it names. Accepted text becomes a Value that keeps member order, number kind and the position of
 * its last byte. The same tree is then reached by other routes, through a member filter, a stream
 * and an nlohmann document, and compared with plain parsing. Nesting beyond 128 levels is refused
 * in parsed text, including inside values the filter drops.
 */
#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "common/json_from_nlohmann.h"

namespace qm::json {

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which does not look in there.
void PrintTo(const Position& p, std::ostream* os) { *os << p.line << ":" << p.column; }

namespace {

// Returns "parsed" on success, so a row that should fail shows up as a text mismatch and error()
// is not called on a good result.
std::string parse_error(std::string_view text) {
    auto r = parse(text);
    return r.ok() ? "parsed" : r.error().message();
}

TEST(JsonParse, ErrorsNameWhatAndWhere) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  \n\t ", "EOF while parsing a value at line 2 column 3"},
        {"1 x", "trailing characters at line 1 column 3"},
        {"1x", "trailing characters at line 1 column 2"},
        {"0123", "trailing characters at line 1 column 2"},  // a number ends after a leading zero
        {"-0 1", "trailing characters at line 1 column 4"},
        {"[1] [2]", "trailing characters at line 1 column 5"},
        {"\"a\" \"b\"", "trailing characters at line 1 column 5"},
        {"{}\n}", "trailing characters at line 2 column 1"},
        {std::string("null\0", 5), "trailing characters at line 1 column 5"},
        {"[1,]", "syntax error at line 1 column 4"},
        // A token where none of its kind may stand is read whole: its own fault comes first, else
        // it is a syntax error at its last byte.
        {"[1 \"abc\"]", "syntax error at line 1 column 8"},
        {"[1 \"\xff\"]", "invalid UTF-8 in string at line 1 column 5"},
        {"{\"a\" 123}", "syntax error at line 1 column 8"},
        {"[1 tru]", "syntax error at line 1 column 7"},
        {"[1,\n  x]", "syntax error at line 2 column 3"},
        {"{\"a\" 1}", "syntax error at line 1 column 6"},
        {"{1:2}", "syntax error at line 1 column 2"},
        {"{\"a\":1,}", "syntax error at line 1 column 8"},
        {"[1,", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"a\x01\"", "control character in string at line 1 column 3"},
        {"\"a\tb\"", "control character in string at line 1 column 3"},
        {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 3"},  // encoded surrogate
        {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},      // overlong
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "invalid escape at line 1 column 6"},
        {"\"\\uD800\"", "invalid unicode code point at line 1 column 8"},
        {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
        {"\xEF\xBB\xBF{}", "syntax error at line 1 column 1"},  // byte order mark
        {"NaN", "syntax error at line 1 column 1"},
        {"// note\n1", "syntax error at line 1 column 1"},
        {std::string("\0", 1), "syntax error at line 1 column 1"},
        {std::string("[1,\0]", 5), "syntax error at line 1 column 4"},
        {std::string("{\"a\":1}\0{", 9), "trailing characters at line 1 column 8"},
        {"'a'", "syntax error at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// A repeated key adds a member and does not replace the earlier one, so b, a, b gives three
// members. Code that wants duplicates refused must look for them itself.
TEST(JsonParse, KeepsMembersInOrderWithRepeatedKeys) {
    auto v = parse(" {\"b\":1,\"a\":[true,null],\"b\":\"x\"}\r\n");
    ASSERT_TRUE(v.ok()) << v.error().message();
    const auto& members = v->as_object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(members[2].value, Value::string("x"));
    EXPECT_EQ(members[1].value, Value::array({Value::boolean(true), Value()}));
    EXPECT_EQ(v->find("b")->as_uint(), 1u);  // the first one
    EXPECT_EQ(v->find("c"), nullptr);
}

// The kind follows from spelling and size. A whole number without a minus sign is unsigned up to
// 2^64 - 1, a negative one is signed down to -2^63, and beyond either end it becomes floating. A
// fraction or exponent makes it floating even when the value is whole, as in 1e2.
TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Kind kind;
    } cases[] = {
        {"0", Kind::unsigned_integer},
        {"18446744073709551615", Kind::unsigned_integer},
        {"18446744073709551616", Kind::floating},
        {"-1", Kind::integer},
        {"-9223372036854775808", Kind::integer},
        {"-9223372036854775809", Kind::floating},
        {"1.0", Kind::floating},
        {"1e2", Kind::floating},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(parse("18446744073709551615")->as_uint(), UINT64_MAX);
    EXPECT_EQ(parse("-9223372036854775808")->as_int(), INT64_MIN);
    EXPECT_EQ(parse("1e2")->as_double(), 100.0);
}

TEST(JsonParse, DecodesEveryEscapeAndKeepsUtf8) {
    auto v = parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000|中文😀")");
    ASSERT_TRUE(v.ok()) << v.error().message();
    std::string expected = "\"\\/\b\f\n\r\t\u00e9\U0001F600";
    // Appended as a char, because building the string from a literal would stop at the zero byte.
    expected += '\0';
    expected += "|中文😀";
    EXPECT_EQ(v->as_string(), expected);
    auto key = parse(R"({"\u0041\u4e2d":1})");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->as_object()[0].key, "A中");
}

// A position is that of a value's last byte, not its first: "x" opens at column 11 and closes at
// 13, and the array ends with its bracket at 14.
TEST(JsonParse, ValuesRememberWhereTheyEnd) {
    auto v = parse("{\"a\": [1, \"x\"],\n \"b\": null}");
    ASSERT_TRUE(v.ok());
    const auto& a = v->as_object()[0].value;
    EXPECT_EQ(a.as_array()[0].position(), (Position{1, 8}));
    EXPECT_EQ(a.as_array()[1].position(), (Position{1, 13}));
    EXPECT_EQ(a.position(), (Position{1, 14}));
    EXPECT_EQ(v->as_object()[1].value.position(), (Position{2, 10}));
    EXPECT_EQ(v->position(), (Position{2, 11}));
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, NestingStopsAt128Levels) {
    EXPECT_TRUE(parse(nested(128)).ok());
    EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");

    std::string objects;
    // One opening takes 5 bytes. With the outer array as level 1, the 128th object is level 129
    // and opens at 1 + 127 * 5 + 1 = 637.
    for (int i = 0; i < 128; ++i) objects += "{\"k\":";
    EXPECT_TRUE(parse(objects + "1" + std::string(128, '}')).ok());
    EXPECT_EQ(parse_error("[" + objects + "1" + std::string(128, '}') + "]"),
              "recursion limit exceeded at line 1 column 637");
    // Siblings do not add up.
    EXPECT_TRUE(parse("[" + nested(127) + "," + nested(127) + "]").ok());
}

TEST(JsonParse, VeryDeepInputFailsWithoutRecursing) {
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
    // Fails at the second brace, where a key has to stand, long before the depth limit matters.
    EXPECT_EQ(parse_error(std::string(100000, '{')), "syntax error at line 1 column 2");
    std::string deep_objects;
    // The 129th brace follows 128 openings of 5 bytes, hence column 641.
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    EXPECT_EQ(parse_error(deep_objects), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonParse, RefusedMembersKeepTheirKeyButNoValue) {
    // Build "a" at the top and "keep" one level down; everything else is passed over.
    MemberFilter keep = [](std::size_t depth, std::string_view key) {
        return (depth == 1 && key == "a") || (depth == 2 && key == "keep");
    };
    auto v = parse(R"({"a":{"keep":[1],"drop":{"x":[2]}},"b":[{"c":3}],"b":"s"})", keep);
    ASSERT_TRUE(v.ok()) << v.error().message();
    // Equality has to ignore positions here, because the nulls end at other columns in the two
    // texts.
    auto expected = parse(R"({"a":{"keep":[1],"drop":null},"b":null,"b":null})");
    EXPECT_EQ(*v, *expected);
    // A dropped value still records where it ended in the source: the object under "drop" closes
    // at column 33.
    EXPECT_EQ(v->as_object()[0].value.as_object()[1].value.position(), (Position{1, 33}));
    EXPECT_EQ(v->as_object()[1].value.position(), (Position{1, 48}));

    // Skipped values are still checked.
    std::string deep = "{\"b\":" + std::string(128, '[') + std::string(128, ']') + "}";
    // The object is level 1, so the 128th bracket is level 129, at column 5 + 128 = 133.
    EXPECT_EQ(parse(deep, keep).error().message(), "recursion limit exceeded at line 1 column 133");
    EXPECT_EQ(parse(R"({"b":[1,}]})", keep).error().message(), "syntax error at line 1 column 9");
    // The innermost open container gives the message, so it speaks of a list although the object
    // is open too.
    EXPECT_EQ(parse(R"({"b":[)", keep).error().message(), "EOF while parsing a list at line 1 column 7");
    EXPECT_EQ(parse(R"({"b":[] x)", keep).error().message(), "syntax error at line 1 column 9");
}

TEST(JsonParse, StreamGivesTheSameAnswers) {
    for (std::string text : {"{\"a\":[1,2]}\n", "[1,\n  x]", "", "1 2", "\"\xff\""}) {
        std::istringstream in(text);
        auto from_stream = parse(in);
        auto from_text = parse(text);
        ASSERT_EQ(from_stream.ok(), from_text.ok()) << text;
        if (from_text.ok()) {
            EXPECT_EQ(*from_stream, *from_text);
        } else {
            EXPECT_EQ(from_stream.error().message(), from_text.error().message());
        }
    }
}

TEST(JsonParse, FromNlohmannMatchesParsedText) {
    const char* text = R"({"a":[1,-2,1.5,"x",null,true],"b":{}})";
    auto converted = from_nlohmann(nlohmann::ordered_json::parse(text));
    ASSERT_TRUE(converted.ok());
    EXPECT_EQ(*converted, *parse(text));

    nlohmann::json deep = nlohmann::json::array();
    // array() states that a one-element array is meant and adds one level per turn, 201 in the
    // end. The message has no position, since a document in memory has no text to point into.
    for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({std::move(deep)});
    auto refused = from_nlohmann(deep);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace qm::json
