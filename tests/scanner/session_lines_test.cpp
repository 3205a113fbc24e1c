#include "scanner/session_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "scanner/session_record.h"
#include "support/codex_fixture.h"
#include "support/drain.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::drain;

// What reading a line's bytes from memory gives: the record's type, or the reader's error.
std::string parsed(std::string_view bytes) {
    MemoryReader in(bytes);
    auto record = read_record(in);
    return record.ok() ? "type " + record->type : "error " + record.error().message();
}

struct Read {
    std::string outcome;  // as parsed() says
    std::uint64_t length;
    bool ended;
    std::string again;  // the bytes the second reading gives
};

std::vector<Read> read_all(int fd, const std::filesystem::path& name, std::uint64_t from, std::uint64_t to,
                           std::size_t capacity, std::size_t keep) {
    SessionLines lines(fd, name, from, to, capacity, keep);
    std::vector<Read> out;
    while (!lines.at_end()) {
        auto record = read_record(lines);
        EXPECT_FALSE(lines.failed());
        auto end = lines.finish_line();
        EXPECT_TRUE(end.ok());
        LineReader again = lines.reread();
        out.push_back({record.ok() ? "type " + record->type : "error " + record.error().message(), end->length,
                       end->ended, drain(again)});
        if (!end->ended) break;
    }
    return out;
}

// Every buffer size and in-memory limit reads the same lines, each parsed exactly as its bytes
// alone would be, however the line falls across buffer refills, and gives the same bytes again.
TEST(SessionLines, EveryBufferSizeReadsEachLineAsItsOwnBytes) {
    test::TempDir dir;
    test::CodexHome home(dir.path());
    auto file = home.session();
    file.user_event("short", "2025-03-01T08:15:31.000Z");
    file.raw("\n");
    file.padded_line(line_memory_limit).padded_line(line_memory_limit + 1);
    file.raw("{\"type\":tru}\n");
    file.user_event(std::string(200'000, 'x') + "\xe4\xb8\xad\\\"", "2025-03-01T08:15:32.000Z");
    // Broken early, then a long tail the reader must pass over to find the line's end.
    file.raw("{\"type\":\"event_msg\",\"timestamp\":1,\"pad\":\"" + std::string(300'000, 'y') + "\"}\n");
    file.raw("{\"type\":\"a\"}   \n");
    file.raw("{\"type\":\"b\"} {}\n");
    file.raw("{\"type\":\n");  // a line feed ends the line, however unfinished its JSON
    file.raw("{\"type\":\"unfinished\"");
    const std::string bytes = test::read_file(file.path());

    std::vector<std::string_view> expected;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t feed = bytes.find('\n', at);
        const std::size_t end = feed == std::string::npos ? bytes.size() : feed + 1;
        expected.push_back(std::string_view(bytes).substr(at, end - at));
        at = end;
    }

    const UniqueFd fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
    const std::pair<std::size_t, std::size_t> configs[] = {
        {session_read_buffer, line_memory_limit}, {8192, 4096}, {17, 16}, {7, 0}, {3, 2}};
    for (const auto& [capacity, keep] : configs) {
        const auto got = read_all(fd.get(), file.path(), 0, bytes.size(), capacity, keep);
        ASSERT_EQ(got.size(), expected.size()) << capacity;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const bool last = i + 1 == expected.size();
            EXPECT_EQ(got[i].length, expected[i].size()) << capacity << " line " << i;
            EXPECT_EQ(got[i].ended, !last) << capacity << " line " << i;
            EXPECT_EQ(got[i].again, expected[i]) << capacity << " line " << i;
            if (!last) {
                EXPECT_EQ(got[i].outcome, parsed(expected[i])) << capacity << " line " << i;
            }
        }
        EXPECT_EQ(got[0].outcome, "type event_msg");
        EXPECT_TRUE(got[1].outcome.starts_with("error EOF while parsing a value")) << got[1].outcome;
    }
}

// Reading starts and stops where it is told; a file that has become shorter than it was ends
// early, leaving its last line unfinished.
TEST(SessionLines, ReadsOnlyTheRangeItIsGiven) {
    test::TempDir dir;
    const auto path = dir / "lines.jsonl";
    const std::string a = "{\"type\":\"a\"}\n", b = "{\"type\":\"b\"}\n", c = "{\"type\":\"c\"}\n";
    test::write_file(path, a + b + c);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));

    auto middle = read_all(fd.get(), path, a.size(), a.size() + b.size() + 4, 8, 4);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_EQ(middle[0].outcome, "type b");
    EXPECT_TRUE(middle[0].ended);
    EXPECT_EQ(middle[1].length, 4u);
    EXPECT_FALSE(middle[1].ended);

    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(a.size() + 5)), 0);
    auto shortened = read_all(fd.get(), path, 0, a.size() + b.size() + c.size(), session_read_buffer, line_memory_limit);
    ASSERT_EQ(shortened.size(), 2u);
    EXPECT_EQ(shortened[0].outcome, "type a");
    EXPECT_EQ(shortened[1].length, 5u);
    EXPECT_FALSE(shortened[1].ended);
    EXPECT_EQ(shortened[1].again, b.substr(0, 5));
}

}  // namespace
}  // namespace qm
