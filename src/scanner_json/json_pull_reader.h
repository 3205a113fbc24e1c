#pragma once
// A strict streaming JSON reader for session lines: the caller pulls one value at a time from a
// ByteReader and builds only what it keeps. Values it skips are checked (syntax, UTF-8, escapes,
// number range, nesting) but never held, so a member of hundreds of megabytes costs parsing time
// and no memory. Type errors read like those of common/json_read.h ("invalid type: <found>,
// expected <what>"), each followed by " at line L column C" (columns count bytes).
//
// The grammar, the error texts and the place of the first error are those of common/json_parse.h:
// skipping a value and then calling finish() accepts exactly the texts json::parse accepts and
// fails on the others with the same message at the same place. To that end it reads as the tree
// parser's lexer does: a token that stands where the grammar allows no token of its kind is read
// whole first, so a malformed one reports what is wrong with it and a well-formed one is a syntax
// error placed at its last byte; ill-formed UTF-8 is placed at the first byte that cannot go on a
// well-formed sequence; a number is range-checked however long it is. Only the texts of
// invalid-type errors depend on what the caller asked for.
//
// Usage: peek() tells the kind of the next value; exactly one of skip_value, read_*, consume_null
// or begin_object/begin_array then consumes it. Containers are walked with next_member /
// next_element, which also consume the closing bracket. After the top-level value, finish()
// refuses anything but whitespace.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_value.h"
#include "scanner_json/byte_reader.h"

namespace qm::json {

enum class PullKind { null, boolean, number, string, array, object };

class PullReader {
public:
    explicit PullReader(ByteReader& in) : in_(in) {}
    PullReader(const PullReader&) = delete;
    PullReader& operator=(const PullReader&) = delete;

    // The kind of the next value, whitespace before it passed over; nothing of the value is consumed.
    Result<PullKind> peek();
    // Consumes the next value whatever it is, in constant memory.
    Status skip_value();
    // The next value as a string, else an invalid-type error expecting `expected`.
    Status read_string(std::string& out, std::string_view expected = "a string");
    // At most `max_chars` characters of the next string are kept; the rest is checked and dropped.
    // Returns whether the string had more.
    Result<bool> read_string_prefix(std::string& out, std::size_t max_chars, std::string_view expected = "a string");
    // Appends the next string to `out` while `out` is shorter than `max_size` bytes (its last
    // character may end up to 3 bytes beyond); the rest is checked and dropped, so a string far
    // larger than anything kept costs no more memory than `max_size`. Returns whether any was dropped.
    Result<bool> append_string(std::string& out, std::size_t max_size, std::string_view expected = "a string");
    Result<bool> read_bool(std::string_view expected = "a boolean");
    // An integer or a fraction.
    Result<double> read_f64(std::string_view expected = "f64");
    // Consumes the next value when it is null.
    Result<bool> consume_null();
    // Consumes the next value and answers "invalid type: <it>, expected <expected>" placed at its
    // end, or the syntax error found on the way.
    Error invalid_type(std::string_view expected);

    // Enters the next value, which must be an object / an array (else an invalid-type error
    // expecting "a map" / "a sequence").
    Status begin_object();
    Status begin_array();
    // Moves to the next member of the innermost object: true with key() set and the reader before
    // the member's value; false when the object closed.
    Result<bool> next_member();
    // The key of the current member, decoded; a key longer than max_key_chars characters is cut
    // and reported as not whole (it can then be no known key).
    std::string_view key() const { return key_; }
    bool key_whole() const { return key_whole_; }
    static constexpr std::size_t max_key_chars = 256;
    // Moves to the next element of the innermost array: true before an element, false when the
    // array closed.
    Result<bool> next_element();

    // After the top-level value: only whitespace may follow.
    Status finish();

    // An error placed where the last completed value ended (its last byte).
    Error error_at_last_end(std::string_view message) const;

    // The number of bytes consumed so far.
    std::uint64_t offset() const { return consumed_ + pos_; }

private:
    struct Frame {
        bool array = false;
        bool first = true;
    };
    bool more() { return pos_ < win_.size() || refill(); }
    bool refill();
    unsigned char cur() const { return static_cast<unsigned char>(win_[pos_]); }
    void advance() {
        if (win_[pos_] == '\n') {
            ++line_;
            col_ = 1;
        } else {
            ++col_;
        }
        ++pos_;
    }
    Position here() const;
    void skip_space();

    Error fail(std::string_view message, Position at) const;
    Error eof_error() const;
    Error string_eof() const;

    Status open(bool array);
    void close();
    // Keeps at most `max_chars` characters in `out`, and no more once `out` holds `max_bytes` bytes.
    Status scan_string(std::string* out, std::size_t max_chars, bool* more_chars,
                       std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    Status scan_escape(std::string* out);
    Result<char32_t> scan_hex4(Position& last);
    Status scan_utf8(std::string* out);
    Status scan_literal(std::string_view word);
    // Checks a number and its range; its value is made when `out` is given. Without `range` only
    // its syntax is checked.
    Status scan_number(Value* out, bool range = true);
    // The error for the token at the current byte, which stands where no token of its kind may.
    Error unexpected_token();
    // Consumes the next value, keeping what describe() needs.
    Result<Value> take_for_message();

    ByteReader& in_;
    std::string_view win_;
    std::size_t pos_ = 0;
    std::uint64_t consumed_ = 0;
    bool eof_ = false;
    std::optional<Error> io_error_;

    std::uint64_t line_ = 1;
    std::uint64_t col_ = 1;  // of the next byte
    Position last_end_;

    std::array<Frame, max_depth> frames_{};
    std::size_t depth_ = 0;
    std::string key_;
    bool key_whole_ = true;
    std::string number_;  // scratch for number texts
};

}  // namespace qm::json
