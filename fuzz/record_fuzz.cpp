// Session lines as the scan reads them: the input split into lines, each read as a Record, its
// header context built and written to the cursor's JSON form and read back, and its user text
// read a second time, with and without byte limits.

#include <cstdint>
#include <optional>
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

// Read with a byte limit, the user text gives the same answer, and is marked over the limit
// exactly when it is longer.
void check_limited(LineBuffer& line, const Record& record, const Result<std::optional<UserTextView>>& full) {
    const std::size_t size = full.ok() && *full ? (*full)->text.size() : 0;
    for (const std::size_t limit : {std::size_t{0}, size / 2, size > 0 ? size - 1 : 0, size}) {
        auto limited = read_user_text(line, record, limit);
        check(outcome(limited) == outcome(full), "a limit changes the user text's outcome",
              outcome(full) + "\n" + outcome(limited));
        if (!full.ok()) continue;
        check(limited->has_value() == full->has_value(), "a limit changes whether there is a user text");
        if (!*full) continue;
        check(!(*full)->over_limit, "a text read without a limit is over it");
        check((*limited)->over_limit == (size > limit), "a text is marked over the limit wrongly",
              std::to_string(size) + " bytes, limit " + std::to_string(limit));
        if (size <= limit) check((*limited)->text == (*full)->text, "a text within the limit reads differently");
    }
}

void one_line(LineBuffer& line) {
    const std::string bytes = line_bytes(line);
    check(bytes.size() == line.length, "a line's length is not its bytes");
    check(line.ended == (!bytes.empty() && bytes.back() == '\n'), "a line's end flag is wrong");

    auto header = read_session_header(line);
    MemoryReader again(bytes);
    auto direct = read_record(again);
    check(outcome(header) == outcome(direct), "a line reads differently from memory", outcome(header) + "\n" + outcome(direct));
    if (!header.ok()) return;

    check_context(*header, ThreadHint{});
    check_context(*header, ThreadHint{"hint-id", "hint title", false});
    auto text = read_user_text(line, *header);
    check_limited(line, *header, text);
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
