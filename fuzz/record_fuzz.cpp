// Session lines as the scan reads them: the input split into lines, each read as a Record, its
// header context built and written to the cursor's JSON form and read back, and its user text
// read a second time.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "scanner/file_context.h"
#include "scanner/line_buffer.h"
#include "scanner/session_record.h"
#include "scanner/user_text.h"

namespace qm::fuzz {
namespace {

// Collects a line through a LineReader of its own, so it can be called again for the same line. An
// empty chunk marks the end; each chunk is copied before consume() gives it up.
std::string line_bytes(LineBuffer& line) {
    auto reader = LineReader::open(line);
    check(reader.ok(), "a line does not open for reading", reader.ok() ? "" : reader.error().message());
    std::string out;
    for (;;) {
        auto chunk = reader->fill();
        check(chunk.ok(), "a line does not read back");
        if (chunk->empty()) return out;
        out.append(*chunk);
        reader->consume(chunk->size());
    }
}

// A record without a context is fine and leaves nothing to compare. Otherwise the stored JSON must
// read back to an equal context.
void check_context(const Record& record, const ThreadHint& hint) {
    const auto context = file_context_from_header(record, hint);
    if (!context) return;
    const std::string stored = file_context_json(*context);
    auto back = file_context_from_json(stored);
    check(back.ok(), "a cursor context does not read back", stored + "\n" + outcome(back));
    check(*back == *context, "a cursor context reads back changed", stored);
}

void one_line(LineBuffer& line) {
    const std::string bytes = line_bytes(line);
    // The length includes the line break, and `ended` is true exactly when that break is there:
    // "a\n" has length 2 and is ended, "a" has length 1 and is not.
    check(bytes.size() == line.length, "a line's length is not its bytes");
    check(line.ended == (!bytes.empty() && bytes.back() == '\n'), "a line's end flag is wrong");

    auto header = read_session_header(line);
    // The same bytes from plain memory must give the same outcome, error message included. A
    // refusal by both is a valid result and ends the line's checks.
    MemoryReader again(bytes);
    auto direct = read_record(again);
    check(outcome(header) == outcome(direct), "a line reads differently from memory", outcome(header) + "\n" + outcome(direct));
    if (!header.ok()) return;

    check_context(*header, ThreadHint{});
    // Once with an empty hint and once with a filled one, so that both go through the JSON form.
    check_context(*header, ThreadHint{"hint-id", "hint title", false});
    // Reads the line again with the header already parsed. Its answer is ignored, so only a crash
    // or a failed check inside counts.
    auto text = read_user_text(line, *header);
    (void)text;
}

}  // namespace
}  // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm::fuzz;
    const std::string_view text = as_text(data, size);
    auto in = windows(text, small_capacity(text));
    std::string seen;
    for (;;) {
        auto line = qm::read_session_line(in);
        check(line.ok(), "a line does not read", line.ok() ? "" : line.error().message());
        // Length 0 means no input is left, and a line without a break can only be the last. For
        // "a\nb" the loop reads "a\n", then "b", and stops there.
        if (line->length == 0) break;
        seen += line_bytes(*line);
        one_line(*line);
        if (!line->ended) break;
    }
    // Catches bytes that were lost, repeated or reordered at a window boundary, and also a loop
    // that stopped too early.
    check(seen == text, "the lines do not add up to the input");
    return 0;
}
