// Lines far beyond the in-memory limit: staged in a temporary file, read through a small buffer,
// with the members nobody reads skipped rather than built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "common/unique_fd.h"
#include "scanner/line_buffer.h"
#include "scanner/session_record.h"
#include "scanner/user_text_view.h"
#include "support/codex_fixture.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// On Linux ru_maxrss is the peak resident size in KiB over the whole life of the process. It does
// not fall when memory is freed, so the difference of two calls is the growth of the peak, not the
// memory held at that moment.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The file opened for reading, closed at the end of the scope.
inline UniqueFd open_for_reading(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The descriptor is closed on return, while callers go on to parse the line. That works because
// the line carries its own bytes, in memory or in its temporary file, and does not go back to the
// session file.
Result<LineBuffer> first_line(const std::filesystem::path& path) {
    UniqueFd f = open_for_reading(path);
    auto in = BufferedReader::from_fd(f.get(), path);
    return read_session_line(in);
}

TEST(LargeLine, HugeSkippedMemberCostsNoMemory) {
    test::TempDir dir;
    test::CodexHome home(dir.path());
    auto file = home.session();
    constexpr std::size_t output_bytes = 50u << 20;
    file.function_call_output(output_bytes, "2025-03-01T08:15:31.000Z");

    // Taken after the session file is written, so whatever the fixture needed is already part of
    // the peak and the later difference shows the growth caused by reading.
    const long before = max_rss_kib();
    auto line = first_line(file.path());
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_TRUE(line->in_file());
    EXPECT_EQ(line->length, file.size());
    EXPECT_GT(line->length, output_bytes);

    auto record = read_session_header(*line);
    ASSERT_TRUE(record.ok()) << record.error().message();
    EXPECT_EQ(record->type, "response_item");
    EXPECT_EQ(record->timestamp, "2025-03-01T08:15:31.000Z");
    EXPECT_EQ(record->payload->type, "function_call_output");

    // The header pass has already read through this line, so a second reader is opened to start
    // again from its first byte.
    auto reader = LineReader::open(*line);
    ASSERT_TRUE(reader.ok());
    // The callback accepts whatever size it is asked about, so the empty text asserted below comes
    // from the record holding no user text and not from a refusal.
    auto text = read_user_text_view(*reader, UserTextForm::response, [](std::size_t) { return true; });
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(text->text, "");

    // A reader that built the member would need the whole 50 MiB at least once.
    EXPECT_LT(max_rss_kib() - before, 8 * 1024);
}

TEST(LargeLine, LongLinesReadAsTheSameBytesInMemoryWould) {
    test::TempDir dir;
    test::CodexHome home(dir.path());
    // Grows to at least 3 MiB from characters of one to four UTF-8 bytes plus quotes and a
    // backslash, which JSON has to escape. With a text this long, characters and escapes can be
    // split between two fills of the read buffer.
    std::string message;
    while (message.size() < (3u << 20)) message += "\xe4\xb8\xad\xe6\x96\x87 \xc3\xa9\xf0\x9f\x98\x80 \\\"q\" ";
    test::SessionMeta meta;
    meta.cwd = "/home/u/proj";
    meta.instructions = message;
    meta.title = "Big header";
    auto file = home.session();
    file.header(meta).user_event(message, "2025-03-01T08:15:32.000Z");
    const std::string bytes = test::read_file(file.path());

    UniqueFd f = open_for_reading(file.path());
    auto in = BufferedReader::from_fd(f.get(), file.path());
    // Both lines are held at the same time and no spare file is passed, so reading the second must
    // not disturb the content of the first.
    auto header_line = read_session_line(in);
    auto event_line = read_session_line(in);
    ASSERT_TRUE(header_line.ok() && event_line.ok());
    ASSERT_TRUE(header_line->in_file() && event_line->in_file());
    // The lengths count the line feeds too, so two lines that add up to the file size prove that
    // no byte was lost or read twice.
    EXPECT_EQ(header_line->length + event_line->length, bytes.size());

    auto from_file = read_session_header(*header_line);
    ASSERT_TRUE(from_file.ok()) << from_file.error().message();
    // The reader works on a view into `bytes`, so that string has to outlive it.
    MemoryReader mem(std::string_view(bytes).substr(0, header_line->length));
    auto from_memory = read_record(mem);
    ASSERT_TRUE(from_memory.ok());
    EXPECT_EQ(from_file->type, "session_meta");
    EXPECT_EQ(from_file->payload->id, file.uuid());
    EXPECT_EQ(from_file->payload->cwd, from_memory->payload->cwd);
    EXPECT_EQ(from_file->payload->title, "Big header");
    EXPECT_EQ(from_file->payload->source.text, "cli");

    auto reader = LineReader::open(*event_line);
    ASSERT_TRUE(reader.ok());
    auto text = read_user_text_view(*reader, UserTextForm::event, [](std::size_t) { return true; });
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(text->text, message);
}

TEST(LargeLine, UnfinishedAndBrokenLinesFromTheFixture) {
    test::TempDir dir;
    test::CodexHome home(dir.path());
    auto file = home.session();
    file.header({}).invalid_utf8_line("2025-03-01T08:15:33.000Z").truncated_line(test::ojson{{"type", "event_msg"}});
    UniqueFd f = open_for_reading(file.path());
    auto in = BufferedReader::from_fd(f.get(), file.path());
    auto header = read_session_line(in);
    ASSERT_TRUE(header.ok());
    EXPECT_TRUE(read_session_header(*header).ok());
    // Splitting into lines does not look at the encoding: the bad line is read without error, and
    // the failure appears once its JSON strings are parsed.
    auto broken = read_session_line(in);
    ASSERT_TRUE(broken.ok());
    auto r = read_session_header(*broken);
    ASSERT_FALSE(r.ok());
    // Compares the 23 characters of the fixed prefix and leaves the rest of the message open.
    EXPECT_EQ(r.error().message().substr(0, 23), "invalid UTF-8 in string");
    auto unfinished = read_session_line(in);
    ASSERT_TRUE(unfinished.ok());
    EXPECT_FALSE(unfinished->ended);
    // `ended` is false at the end of the input as well. A length above zero is what tells a
    // cut-off line from no line at all.
    EXPECT_GT(unfinished->length, 0u);
}

}  // namespace
}  // namespace qm
