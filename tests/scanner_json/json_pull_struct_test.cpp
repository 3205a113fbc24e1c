/*
 * Feeds the same JSON texts to the tree-based struct reader and to the streaming one, and requires
 * equal outcomes. by_tree and by_pull each fill a Sample and turn the result into "ok" or the
 * error message, so one string comparison covers both acceptance and wording.
 */
#include "scanner_json/json_pull_struct.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_parse.h"

namespace qm::json {
namespace {

struct Sample {
    std::string name;
    bool flag = false;
    std::optional<double> when;
    bool operator==(const Sample&) const = default;
};

std::string by_tree(std::string_view text, Sample& s) {
    auto v = parse(text);
    if (!v.ok()) return v.error().message();
    const Status st = json::read_struct(*v, "struct Sample",
                                        {required("name", s.name), nullable("flag", s.flag), nullable("when", s.when)});
    return st.ok() ? "ok" : st.error().message();
}

std::string by_pull(std::string_view text, Sample& s) {
    MemoryReader in(text);
    PullReader r(in);
    Status st = read_struct(r, "struct Sample",
                            {pull_required("name", s.name), pull_nullable("flag", s.flag), pull_nullable("when", s.when)});
    // The struct reader stops after its value, so finish() has to look at what follows; without it
    // the last case, an object followed by x, would pass here while parse refuses the whole text.
    if (st.ok()) st = r.finish();
    return st.ok() ? "ok" : st.error().message();
}

// The streaming record reader answers as the tree one does, values and messages alike.
TEST(PullStruct, ReadsLikeTheTreeReader) {
    const char* cases[] = {
        R"({"name":"a","flag":true,"when":1.5})",
        R"({"when":2,"other":[1,{"x":null}],"name":"b"})",
        R"({"name":"a","flag":null,"when":null})",
        R"({"flag":true})",
        R"({"name":"a","name":"b"})",
        R"({"name":"a","other":1,"other":2})",
        R"({"name":5})",
        R"({"name":null})",
        R"({"name":"a","when":"soon"})",
        R"(["a",true,3])",
        R"(["a"])",
        R"([])",
        R"(["a",true,3,4])",
        R"(["a",null,null])",
        R"("text")",
        R"(12)",
        "{\"name\":\"a\"}\n x",
    };
    for (const char* text : cases) {
        Sample a, b;
        const std::string got = by_pull(text, a);
        EXPECT_EQ(got, by_tree(text, b)) << text;
        // Fields are compared only after a successful read; on an error just the message counts.
        if (got == "ok") {
            EXPECT_EQ(a, b) << text;
        }
    }
}

}  // namespace
}  // namespace qm::json
