#pragma once
// Strict parsing of exactly one JSON value (RFC 8259) into a json::Value.
//
// Whitespace (space, tab, line feed, carriage return) may surround the value; nothing else may
// follow it. No comments, no byte order mark, no NaN or infinities; strings must be valid UTF-8
// without raw control characters; numbers too large for a double are refused. Arrays and
// objects nest at most json::max_depth levels; the limit is checked while parsing, so a deeply
// nested input costs neither a deep tree nor deep recursion.
//
// An error's message is one of the texts below followed by " at line L column C", the place of
// the byte where the problem showed (for the end of input, the place just after the last byte).
// Tokens are read whole before the grammar looks at them, so a token that stands where none of its
// kind may is reported for its own fault first (a string's bad UTF-8, a number's syntax), and
// otherwise as a syntax error at its last byte. scanner_json's streaming reader answers the same
// message at the same place for every input.
//   "EOF while parsing a value" | "EOF while parsing a string" | "EOF while parsing a list" |
//   "EOF while parsing an object"    the input ended early (empty input included)
//   "trailing characters"            something other than whitespace after the value
//   "recursion limit exceeded"       the 129th nested '[' or '{'
//   "control character in string"    a raw byte below 0x20 inside a string
//   "invalid UTF-8 in string"
//   "invalid escape"                 an unknown backslash escape or a short \u escape
//   "invalid unicode code point"     an unpaired surrogate in \u escapes
//   "invalid number" | "number out of range"
//   "syntax error"                   anything else (unexpected character or token)

#include <cstddef>
#include <functional>
#include <istream>
#include <string_view>

#include "common/error.h"
#include "common/json_value.h"

namespace qm::json {

// Decides whether the value of an object member is built: `depth` counts the arrays and objects
// around the member's value (1 for the members of the top-level object, 3 for the members of an
// object in an array in it). A refused member stays
// in its object with its key but holds null (placed where its value ended); its value is still
// checked (syntax, nesting) but costs no memory. An empty filter keeps everything.
using MemberFilter = std::function<bool(std::size_t depth, std::string_view key)>;

Result<Value> parse(std::string_view text, const MemberFilter& keep = {});

// Reads the stream to its end. A read failure of the stream looks like the end of input.
Result<Value> parse(std::istream& in, const MemberFilter& keep = {});

}  // namespace qm::json
