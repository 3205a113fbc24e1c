/*
 * Checks how a session file is cut into lines and where the bytes of a line are kept. A
 * BufferedReader over an open descriptor feeds read_session_line, which returns a LineBuffer with
 * the length, whether a line feed ended it, and the bytes either in memory or in a temporary file.
 * Reading the content back goes through a new LineReader, so the same line can be read more than
 * once. The descriptor stays with the caller and must remain open while lines are being read. The
 * end of the input is not an error but an empty line that has not ended.
 */
#include "scanner/line_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/unique_fd.h"
#include "support/codex_fixture.h"
#include "support/drain.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

using test::drain;

// Opens a new reader on every call, so calling it twice on one line tests that reading starts over
// instead of going on from the end.
std::string content(LineBuffer& line) {
    auto reader = LineReader::open(line);
    EXPECT_TRUE(reader.ok());
    return drain(*reader);
}

// The file opened for reading, closed at the end of the scope.
inline UniqueFd open_for_reading(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(LineBuffer, LinesUpTo64KiBStayInMemoryLongerOnesGoToATemporaryFile) {
    test::TempDir dir;
    test::CodexHome home(dir.path());
    auto file = home.session();
    // With L for the limit, the lines are L, L + 1 and 3L + 5 bytes long and so begin at offsets
    // 0, L and 2L + 1. The first two sit on both sides of the boundary, which belongs to memory.
    file.padded_line(line_memory_limit).padded_line(line_memory_limit + 1).padded_line(3 * line_memory_limit + 5);
    const std::string bytes = test::read_file(file.path());
    UniqueFd f = open_for_reading(file.path());
    auto in = BufferedReader::from_fd(f.get(), file.path());

    std::uint64_t offset = 0;
    for (std::size_t size : {line_memory_limit, line_memory_limit + 1, 3 * line_memory_limit + 5}) {
        auto line = read_session_line(in);
        ASSERT_TRUE(line.ok()) << line.error().message();
        EXPECT_EQ(line->length, size);
        EXPECT_TRUE(line->ended);
        EXPECT_EQ(line->in_file(), size > line_memory_limit) << size;
        EXPECT_TRUE(!line->in_file() || line->memory.empty());
        EXPECT_EQ(content(*line), bytes.substr(offset, size));
        EXPECT_EQ(content(*line), bytes.substr(offset, size)) << "a second reading starts over";
        offset += size;
    }
    auto end = read_session_line(in);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end->length, 0u);
    EXPECT_FALSE(end->ended);
}

// One temporary file serves line after line: a shorter line written over a longer one reads back
// as itself alone, and a line kept in memory leaves the spare alone.
TEST(LineBuffer, ASpareTemporaryFileIsWrittenOverForTheNextLongLine) {
    test::TempDir dir;
    test::CodexHome home(dir.path());
    auto file = home.session();
    // The order matters: long, shorter but still in a file, in memory, then long again. The second
    // line would show leftovers of the first, and the third must hand the spare on to the fourth.
    const std::size_t sizes[] = {3 * line_memory_limit + 5, line_memory_limit + 1, line_memory_limit, 2 * line_memory_limit};
    for (std::size_t size : sizes) file.padded_line(size);
    const std::string bytes = test::read_file(file.path());
    UniqueFd f = open_for_reading(file.path());
    auto in = BufferedReader::from_fd(f.get(), file.path());

    std::optional<TempFile> spare;
    std::uint64_t offset = 0;
    for (std::size_t size : sizes) {
        const bool had_spare = spare.has_value();
        auto line = read_session_line(in, &spare);
        ASSERT_TRUE(line.ok()) << line.error().message();
        EXPECT_EQ(line->length, size);
        EXPECT_EQ(line->in_file(), size > line_memory_limit) << size;
        // The spare is used up exactly when a long line takes it. For the four sizes this gives
        // false (there was none yet), false (taken), true (line in memory) and false (taken
        // again).
        EXPECT_EQ(spare.has_value(), had_spare && !line->in_file()) << size;
        EXPECT_EQ(content(*line), bytes.substr(offset, size)) << size;
        EXPECT_EQ(content(*line), bytes.substr(offset, size)) << "a second reading starts over";
        offset += size;
        // Gives the file back for the next round, after the content has been checked. A line kept
        // in memory has no file, so the spare from before stays in place.
        if (line->file) spare = std::move(line->file);
    }
}

TEST(LineBuffer, LastLineWithoutLineFeedAndLimitedInput) {
    test::TempDir dir;
    test::write_file(dir / "f", "one\n\ntwo\nthree");
    struct Case {
        // The limit counts bytes of input, not lines. With 6, "one\n" takes 4 and "\n" takes 1,
        // which leaves 1 for "t"; that line is cut and therefore not ended. With 0 the first read
        // already reports the end.
        std::optional<std::uint64_t> limit;
        std::vector<std::pair<std::string, bool>> lines;  // content, ended
    } cases[] = {
        {std::nullopt, {{"one\n", true}, {"\n", true}, {"two\n", true}, {"three", false}, {"", false}}},
        {6, {{"one\n", true}, {"\n", true}, {"t", false}, {"", false}}},
        {0, {{"", false}}},
    };
    for (const Case& c : cases) {
        // Opened again for each case so that reading starts at offset 0; the descriptor is
        // declared before the reader because the reader uses it.
        UniqueFd f = open_for_reading(dir / "f");
        auto in = BufferedReader::from_fd(f.get(), dir / "f", c.limit);
        for (const auto& [text, ended] : c.lines) {
            auto line = read_session_line(in);
            ASSERT_TRUE(line.ok());
            EXPECT_EQ(content(*line), text);
            EXPECT_EQ(line->length, text.size());
            EXPECT_EQ(line->ended, ended) << text;
        }
    }
}

TEST(LineBuffer, ReadErrorsAreReturned) {
    test::TempDir dir;
    // A directory can be opened for reading, but read() on it fails, which gives a read error
    // without any special setup.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    auto in = BufferedReader::from_fd(fd, dir.path());
    auto line = read_session_line(in);
    ::close(fd);
    ASSERT_FALSE(line.ok());
    // The descriptor alone does not tell which file failed, so the path handed to from_fd has to
    // appear in the message.
    EXPECT_NE(line.error().message().find(dir.path().string()), std::string::npos) << line.error().message();
}

}  // namespace
}  // namespace qm
