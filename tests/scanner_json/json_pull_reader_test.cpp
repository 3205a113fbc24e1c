#include "scanner_json/json_pull_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "support/window_reader.h"

namespace qm::json {
namespace {

// The same bytes through buffers of several sizes, so that every token also gets split.
using test::windows;

const std::size_t capacities[] = {1, 2, 3, 7, 8192};

std::string skip_all(ByteReader& in) {
    PullReader r(in);
    Status s = r.skip_value();
    if (s.ok()) s = r.finish();
    return s.ok() ? "parsed" : s.error().message();
}

std::string strict(std::string_view text) {
    auto v = parse(text);
    return v.ok() ? "parsed" : v.error().message();
}

// Skipping a value checks it exactly as the tree parser does, with the same messages.
TEST(PullReader, SkippingChecksLikeTheTreeParser) {
    const std::string cases[] = {
        "", "  \n\t ", "1 x", "1x", "[1] [2]", "\"a\" \"b\"", "{}\n}", std::string("null\0", 5), "[1,]",
        "[1,\n  x]", "{\"a\" 1}", "{1:2}", "{\"a\":1,}", "[1,", "{\"a\":", "\"abc", "tru", "-", "1.x", "1e400",
        "-1e400", "1e-400", "\"a\x01\"", "\"a\tb\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\\x\"", "\"\\u12\"",
        "\"\\uD800\"", "\"\\uDC00\"", "\"\\uD800\\u0041\"", "\xEF\xBB\xBF{}", "NaN", "// note\n1",
        std::string("\0", 1), std::string("[1,\0]", 5), "'a'", "[01]", "{\"a\":[1,{\"b\":nul}]}",
        // valid ones
        // a token where none of its kind may stand: read whole first, its own fault wins
        "[1\"\xff\"]", "[1 \"x\"]", "{\"a\" \"bcd\"}", "{\"a\" 123}", "[1 tru]", "[1 true]", "[1 -x]", "{12:1}",
        "[1 \"abc", "{\"a\":1 \"b\\u12\"}", "[012]", "0123", "-0123", "[1 1e400]",
        // ill-formed UTF-8 placed where its sequence breaks, or at the end of the input
        "\"\xc3\"", "\"\xe0\x80\"", "\"\xf0\x9f\x98\"", "\"\xf4\x90\"", "\"\xc3", "\"\xf0\x9f",
        // numbers of more than a thousand characters are range-checked too
        "[1" + std::string(1100, '0') + "]", "[-1" + std::string(1100, '0') + "]", "[0." + std::string(1100, '0') + "1]",
        "1." + std::string(1100, '9') + "e307", "1." + std::string(1100, '9') + "e308", "1e" + std::string(1100, '0') + "9",
        "0." + std::string(1100, '0') + "1e99999999999999999999",
        "0", "-0", "1.5e+3", "18446744073709551616", "\"\\ud83d\\ude00 \\\" \\\\ \\/ \\b\\f\\n\\r\\t\"",
        "{\"k\":[true,false,null,{},[]],\"\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\"}\n", " [ ] ", "\"\xed\x9f\xbf\"",
    };
    for (const std::string& text : cases) {
        for (std::size_t capacity : capacities) {
            auto in = windows(text, capacity);
            EXPECT_EQ(skip_all(in), strict(text)) << text << " / buffer " << capacity;
        }
    }
}

// Strings are scanned many bytes at a time: every kind of byte that ends a plain run must be
// noticed at every place within and across the blocks, and whatever window boundary falls near it.
TEST(PullReader, ByteThatEndsAPlainRunAtEveryPlace) {
    struct Special {
        std::string bytes;
        bool bad_utf8;
    };
    const Special specials[] = {
        {"\"", false}, {"\\n", false}, {"\\u00e9", false}, {"\\x", false}, {std::string(1, '\0'), false},
        {"\x01", false}, {"\x1f", false}, {" ", false}, {"\x7f", false},
        // well-formed sequences of each length, at the edges of their ranges
        {"\xc2\x80", false}, {"\xc3\xa9", false}, {"\xdf\xbf", false}, {"\xe0\xa0\x80", false},
        {"\xe4\xb8\xad", false}, {"\xed\x9f\xbf", false}, {"\xee\x80\x80", false},
        {"\xf0\x90\x80\x80", false}, {"\xf0\x9f\x98\x80", false}, {"\xf4\x8f\xbf\xbf", false},
        // bad ones: lone continuations, overlong forms, surrogates, beyond U+10FFFF, cut short,
        // bytes that never occur
        {"\x80", true}, {"\xbf", true}, {"\xc0\xaf", true}, {"\xc1\xbf", true}, {"\xe0\x80\x80", true},
        {"\xed\xa0\x80", true}, {"\xf0\x80\x80\x80", true}, {"\xf4\x90\x80\x80", true},
        {"\xf5\x80\x80\x80", true}, {"\xc3", true}, {"\xe4\xb8", true}, {"\xf0\x9f\x98", true},
        {"\xc3\xc3\xa9", true}, {"\xfe", true}, {"\xff", true},
    };
    for (const Special& special : specials) {
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string text = "\"" + std::string(at, 'a') + special.bytes + std::string(70, 'b') + "\"";
            const auto tree = parse(text);
            const std::string want = strict(text);
            if (special.bad_utf8) {
                ASSERT_EQ(want.rfind("invalid UTF-8 in string", 0), 0u) << text;
            }
            for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{16},
                                         std::size_t{33}, std::size_t{8192}}) {
                auto skipped = windows(text, capacity);
                EXPECT_EQ(skip_all(skipped), want) << text << " / buffer " << capacity;
                auto in = windows(text, capacity);
                PullReader r(in);
                std::string value;
                Status read = r.read_string(value);
                if (read.ok()) read = r.finish();
                ASSERT_EQ(read.ok(), tree.ok()) << text << " / buffer " << capacity;
                if (read.ok()) {
                    EXPECT_EQ(value, tree->as_string()) << text << " / buffer " << capacity;
                } else {
                    EXPECT_EQ(read.error().message(), want) << text << " / buffer " << capacity;
                }
            }
        }
    }
}

// Ill-formed UTF-8 is placed at the first byte that cannot go on a well-formed sequence: the lead
// when no sequence begins with it, else the first continuation out of its range; a sequence the
// input cuts short is the end of a string that never closed.
TEST(PullReader, InvalidUtf8IsPlacedWhereItsSequenceBreaks) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {"[\"ab\xed\xa0\x80\"]", "invalid UTF-8 in string at line 1 column 6"},
        {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xf0\x9f\x98\"", "invalid UTF-8 in string at line 1 column 5"},
        {"\"\xe4\xb8", "EOF while parsing a string at line 1 column 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strict(c.text), c.error) << c.text;
        for (std::size_t capacity : capacities) {
            auto in = windows(c.text, capacity);
            EXPECT_EQ(skip_all(in), c.error) << c.text << " / buffer " << capacity;
        }
    }
}

// Numbers far longer than any double's digits keep their value: the reduced text rounds as the
// whole would, also at the halfway points between doubles.
TEST(PullReader, LongNumbersReadAsTheTreeParserReadsThem) {
    const std::string zeros(1200, '0');
    const std::string halfway =
        "1.23516411460311636044142198217055343091264950653581191106396420625168876817552187966324959090408998"
        "0949491411738614294327316641775889849490996936990026954695315751782975778511319614542919622455259221"
        "7965901424968268076250159685228839124609682811834931829240378500792884634951853155964139779275666463"
        "9171692046759890077656232986317897873113832326364136100281870032427499885482997352270104140831131189"
        "2869672536816950398388096528875337008816233680048447567026776872925833056711188333930208107984023095"
        "7233645920150265028765424524382695855693295823119762456311826940939818119686640211945509336174248834"
        "1175449316942939628141513779978287622277536275946568454181273895934743339974841620248529105142565927"
        "256981069188614130727188467062660492956638336181640625";
    const std::string cases[] = {
        "1" + zeros,                                 // 1e1200: out of range
        "0." + zeros + "25",                         // underflows to zero
        "1.5" + zeros + "1",                         // just above 1.5
        "-" + std::string(300, '9') + "." + zeros,   // ~ -1e300
        // 2.5 * 2^-1074 is halfway between two subnormals and rounds to the even one; a digit 1
        // after a thousand zeros more rounds it up.
        halfway + "e-323", halfway + zeros + "1e-323",
    };
    for (const std::string& text : cases) {
        const auto tree = parse(text);
        MemoryReader in(text);
        PullReader r(in);
        const auto got = r.read_f64();
        ASSERT_EQ(got.ok(), tree.ok()) << text.substr(0, 40);
        if (!tree.ok()) {
            EXPECT_EQ(got.error().message(), tree.error().message());
            continue;
        }
        const double want = *json::read_f64(*tree);
        EXPECT_EQ(*got, want) << text.substr(0, 40);
        EXPECT_EQ(std::signbit(*got), std::signbit(want)) << text.substr(0, 40);
    }
    EXPECT_NE(*json::read_f64(*parse(cases[4])), *json::read_f64(*parse(cases[5])));
}

// Whatever the bytes, skipping a value and the tree parser agree on acceptance, on the message and
// on its place: texts mutated from well-formed seeds and texts strung from tokens and stray bytes.
TEST(PullReader, AgreesWithTheTreeParserOnGeneratedTexts) {
    const std::string seeds[] = {
        "[1,\"a\",{\"k\":[true,false,null]},-1.5e3]", "{\"a\":\"\xe4\xb8\xad\\u00e9\",\"b\":[0,{}]}",
        "\"\\ud83d\\ude00x\"", "[[[]],{\"\":1}]", "123.456e-7", "{\"type\":\"event_msg\",\"payload\":{}}\n",
        "[\"\xf0\x9f\x98\x80\",\"\xed\x9f\xbf\"]", "{\"n\":-0.0e+0,\"m\":18446744073709551616}", " [ 1 , 2 ] \n",
        "[1" + std::string(1030, '0') + "]",
    };
    const std::string pieces[] = {
        "[", "]", "{", "}", ",", ":", "\"", "\\", " ", "\n", "0", "1", "-", ".", "e", "+", "true", "null", "\"k\"",
        "\\u", "\\ud83d", "\xff", "\xc3", "\xa9", "\xed\xa0", "\x01", std::string(1, '\0'), "tru", "1e400", "\xef\xbb\xbf",
    };
    std::mt19937 random(20240611);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (i % 2 == 0) {
            text = seeds[pick(std::size(seeds))];
            for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
                const std::size_t at = pick(text.size() + 1);
                const std::string& piece = pieces[pick(std::size(pieces))];
                switch (pick(3)) {
                    case 0: text.insert(at, piece); break;
                    case 1: text.erase(at, 1 + pick(3)); break;
                    default: text.replace(at, 1, piece);
                }
            }
        } else {
            for (std::size_t n = pick(10); n > 0; --n) text += pieces[pick(std::size(pieces))];
        }
        const std::string want = strict(text);
        for (std::size_t capacity : {std::size_t{1}, std::size_t{8192}}) {
            auto in = windows(text, capacity);
            ASSERT_EQ(skip_all(in), want) << testing::PrintToString(text) << " / buffer " << capacity;
        }
    }
}

std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"k\":" : "[";
    s += inner.empty() ? "0" : inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(PullReader, NestingLimit) {
    for (char open : {'[', '{'}) {
        const char close = open == '[' ? ']' : '}';
        const std::string ok128 = nested(128, open, close);
        const std::string bad129 = nested(129, open, close);
        MemoryReader a(ok128), b(bad129);
        EXPECT_EQ(skip_all(a), "parsed");
        EXPECT_EQ(skip_all(b), strict(bad129));
    }
    const std::string deep(100000, '[');
    MemoryReader in(deep);
    EXPECT_EQ(skip_all(in), "recursion limit exceeded at line 1 column 129");
}

// Type errors read as json_read's: the found value described, placed at its end.
TEST(PullReader, TypeErrorsReadLikeTheTypedReader) {
    const std::string values[] = {
        "5", "-7", "1.5", "2e3", "18446744073709551616", "true", "false", "null", "[1,[2]]", "{\"a\":{}}",
        "\"short\"", "\"" + std::string(70, 'x') + "\"", "\"\\u00e9\\n\\\"q\"", "\n  12",
    };
    for (const std::string& text : values) {
        for (std::size_t capacity : capacities) {
            auto in = windows(text, capacity);
            PullReader r(in);
            const auto got = r.read_bool();
            const auto tree = parse(text);
            ASSERT_TRUE(tree.ok());
            const auto want = json::read_bool(*tree);
            if (tree->kind() == Kind::boolean) continue;
            ASSERT_FALSE(got.ok()) << text;
            EXPECT_EQ(got.error().message(), want.error().message()) << text;
        }
    }
    MemoryReader in("\"1700000000\"");
    PullReader r(in);
    EXPECT_EQ(r.read_f64().error().message(), "invalid type: string \"1700000000\", expected f64 at line 1 column 12");
}

TEST(PullReader, ReadsWhatItKeeps) {
    const std::string text =
        " {\"s\":\"a\\u00e9\\ud83d\\ude00\xe4\xb8\xad\\n\",\"n\":-1.25e2,\"i\":1700000000,\"b\":true,\"z\":null,"
        "\"big\":[\"" + std::string(20000, 'q') + "\",{\"x\":[1,2]}],\"p\":\"abcdef\"} \r\n";
    for (std::size_t capacity : capacities) {
        auto in = windows(text, capacity);
        PullReader r(in);
        ASSERT_EQ(*r.peek(), PullKind::object);
        ASSERT_TRUE(r.begin_object().ok());
        std::vector<std::string> keys;
        std::string s, p;
        double n = 0, i = 0;
        bool b = false, z = false, longer = false;
        for (;;) {
            auto member = r.next_member();
            ASSERT_TRUE(member.ok()) << member.error().message();
            if (!*member) break;
            keys.emplace_back(r.key());
            if (r.key() == "s") ASSERT_TRUE(r.read_string(s).ok());
            else if (r.key() == "n") n = *r.read_f64();
            else if (r.key() == "i") i = *r.read_f64();
            else if (r.key() == "b") b = *r.read_bool();
            else if (r.key() == "z") z = *r.consume_null();
            else if (r.key() == "p") longer = *r.read_string_prefix(p, 3);
            else ASSERT_TRUE(r.skip_value().ok());
        }
        EXPECT_TRUE(r.finish().ok());
        EXPECT_EQ(keys, (std::vector<std::string>{"s", "n", "i", "b", "z", "big", "p"}));
        EXPECT_EQ(s, "a\xc3\xa9\xf0\x9f\x98\x80\xe4\xb8\xad\n");
        EXPECT_EQ(n, -125.0);
        EXPECT_EQ(i, 1700000000.0);
        EXPECT_TRUE(b);
        EXPECT_TRUE(z);
        EXPECT_EQ(p, "abc");
        EXPECT_TRUE(longer);
    }
}

// Appending stops once the text holds the bytes asked for: at most one character more, never
// more than that however long the string, and the rest is still read and checked.
TEST(PullReader, AppendsAStringUpToASize) {
    struct Case {
        const char* name;
        std::string before, json;
        std::size_t max_size;
        std::string kept;
        bool dropped;
    } cases[] = {
        {"all of it", "", R"("abc")", 3, "abc", false},
        {"appended", "x", R"("abc")", 10, "xabc", false},
        {"cut", "", R"("abcdef")", 4, "abcd", true},
        {"nothing more", "xyz", R"("abc")", 3, "xyz", true},
        {"an empty string", "xyz", R"("")", 3, "xyz", false},
        {"a character ends past the size", "", "\"a\xe4\xb8\xad" "b\"", 2, "a\xe4\xb8\xad", true},
        {"an escape ends past the size", "", R"("a\ud83d\ude00b")", 2, "a\xf0\x9f\x98\x80", true},
        {"characters after it", "", "\"a\xe4\xb8\xad\xe4\xb8\xad\"", 2, "a\xe4\xb8\xad", true},
        {"escapes after it", "", R"("a\n\t\n")", 2, "a\n", true},
        {"a long string", "", "\"" + std::string(100000, 'q') + "\"", 7, "qqqqqqq", true},
    };
    for (const Case& c : cases) {
        for (std::size_t capacity : capacities) {
            const std::string text = "[" + c.json + ",1]";
            auto in = windows(text, capacity);
            PullReader r(in);
            ASSERT_TRUE(r.begin_array().ok());
            ASSERT_TRUE(*r.next_element());
            std::string out = c.before;
            auto dropped = r.append_string(out, c.max_size);
            ASSERT_TRUE(dropped.ok()) << c.name << ": " << dropped.error().message();
            EXPECT_EQ(out, c.kept) << c.name << " " << capacity;
            EXPECT_EQ(*dropped, c.dropped) << c.name << " " << capacity;
            ASSERT_TRUE(*r.next_element());
            EXPECT_EQ(*r.read_f64(), 1.0);
        }
    }
    // What is dropped is still checked.
    MemoryReader in("\"abc\x01\"");
    PullReader r(in);
    std::string out;
    EXPECT_EQ(r.append_string(out, 1).error().message(), "control character in string at line 1 column 5");
    MemoryReader number("5");
    PullReader n(number);
    EXPECT_EQ(n.append_string(out, 1).error().message(), "invalid type: integer `5`, expected a string at line 1 column 1");
}

TEST(PullReader, LongKeysAreNotWhole) {
    const std::string key(PullReader::max_key_chars + 1, 'k');
    const std::string text = "{\"" + key + "\":1}";
    MemoryReader in(text);
    PullReader r(in);
    ASSERT_TRUE(r.begin_object().ok());
    ASSERT_TRUE(*r.next_member());
    EXPECT_FALSE(r.key_whole());
    EXPECT_EQ(r.key(), key.substr(0, PullReader::max_key_chars));
}

TEST(PullReader, ReadErrorsOfTheSourceAreReturned) {
    BufferedReader failing([](char*, std::size_t) -> Result<std::size_t> { return Error("disk gone"); });
    PullReader r(failing);
    EXPECT_EQ(r.peek().error().message(), "disk gone");
}

// Numbers longer than the reader keeps as text: accepted and refused as the tree parser does, and
// read to the same double, also where a digit far down decides the rounding.
TEST(PullReader, LongNumbersReadLikeTheTreeParser) {
    const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";  // 1 + 2^-53
    const std::string cases[] = {
        "1" + std::string(1100, '0'),
        "-1" + std::string(1100, '0') + "e-1090",
        "0." + std::string(1100, '0') + "1",
        "1700000000." + std::string(1100, '0'),
        std::string(1100, '9') + "e-1095",
        halfway + std::string(1000, '0'),
        halfway + std::string(1000, '0') + "1",
        "-0." + std::string(1100, '0'),
        "1." + std::string(1100, '5') + "e99999999999999999999",
        "1." + std::string(1100, '5') + "e-99999999999999999999",
        "1" + std::string(1100, '0') + "x",
    };
    for (const std::string& text : cases) {
        const auto tree = parse(text);
        for (std::size_t capacity : capacities) {
            auto skipped = windows(text, capacity);
            EXPECT_EQ(skip_all(skipped) == "parsed", tree.ok()) << text.substr(0, 40) << " / buffer " << capacity;
            auto in = windows(text, capacity);
            PullReader r(in);
            const auto read = r.read_f64();
            ASSERT_EQ(read.ok(), tree.ok() && text.back() != 'x') << text.substr(0, 40) << " / buffer " << capacity;
            if (read.ok()) {
                EXPECT_EQ(*read, *json::read_f64(*tree)) << text.substr(0, 40);
                EXPECT_EQ(std::signbit(*read), std::signbit(*json::read_f64(*tree))) << text.substr(0, 40);
            }
        }
    }
}

}  // namespace
}  // namespace qm::json
