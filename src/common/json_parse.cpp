#include "common/json_parse.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace qm::json {
namespace {

bool is_json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column bookkeeping of the bytes the lexer has pulled so far. The lexer reports only a
// byte count, and only for its own errors, so the places of the other events come from here.
class Tracker {
public:
    void on_byte(unsigned char c) {
        before_last_ = last_;
        if (after_newline_) {
            ++last_.line;
            last_.column = 0;
        }
        ++last_.column;
        after_newline_ = c == '\n';
        if (pulled_ == 0) first_ = c;
        ++pulled_;
        last_byte_ = c;
        if (watch_trailing_ && !trailing_ && !is_json_space(c)) trailing_ = last_;
    }

    // The source was asked for a byte past its end.
    void saw_end() { saw_end_ = true; }

    Position last() const { return last_; }
    // Where a value that ended at the last pulled byte ended. The lexer sees a number end only at
    // the byte after it, which it has pulled unless the input ended there.
    Position value_end(bool number) const {
        if (number && lookahead_pulled()) return before_last_;
        return last_;
    }
    // The place of the end of input, just after the last byte.
    Position end_of_input() const {
        if (after_newline_) return {last_.line + 1, 1};
        return {last_.line, last_.column + 1};
    }
    // nlohmann counts bytes read, with a virtual one for the end of input.
    bool offset_is_end(std::size_t offset) const { return offset > pulled_; }
    Position at_offset(std::size_t offset) const {
        if (offset > pulled_) return end_of_input();
        if (offset + 1 == pulled_) return before_last_;
        return last_;
    }

    // From the end of the top-level value on, remember the first byte that is not whitespace.
    void watch_trailing(bool number_ended) {
        watch_trailing_ = true;
        if (number_ended && lookahead_pulled() && !is_json_space(last_byte_)) trailing_ = last_;
    }
    const std::optional<Position>& trailing() const { return trailing_; }
    bool starts_with_byte_order_mark() const { return pulled_ > 0 && first_ == 0xEF; }

private:
    bool lookahead_pulled() const { return pulled_ > 0 && !saw_end_; }

    Position last_{1, 0};
    Position before_last_{1, 0};
    bool after_newline_ = false;
    std::size_t pulled_ = 0;
    unsigned char first_ = 0;
    unsigned char last_byte_ = 0;
    bool watch_trailing_ = false;
    bool saw_end_ = false;
    std::optional<Position> trailing_;
};

class MemorySource {
public:
    MemorySource(std::string_view text, Tracker& t) : p_(text.data()), end_(text.data() + text.size()), t_(t) {}
    bool at_end() const {
        if (p_ != end_) return false;
        t_.saw_end();
        return true;
    }
    char peek() const { return *p_; }
    void advance() { t_.on_byte(static_cast<unsigned char>(*p_++)); }

private:
    const char* p_;
    const char* end_;
    Tracker& t_;
};

class StreamSource {
public:
    StreamSource(std::streambuf* buf, Tracker& t) : buf_(buf), t_(t) {}
    bool at_end() const {
        if (buf_ != nullptr && buf_->sgetc() != std::streambuf::traits_type::eof()) return false;
        t_.saw_end();
        return true;
    }
    char peek() const { return std::streambuf::traits_type::to_char_type(buf_->sgetc()); }
    void advance() { t_.on_byte(static_cast<unsigned char>(std::streambuf::traits_type::to_char_type(buf_->sbumpc()))); }

private:
    std::streambuf* buf_;
    Tracker& t_;
};

// The input iterator handed to nlohmann: a default-constructed one is the end.
template <class Source>
class SourceIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    SourceIterator() = default;
    explicit SourceIterator(Source* s) : s_(s) {}
    char operator*() const { return s_->peek(); }
    SourceIterator& operator++() {
        s_->advance();
        return *this;
    }
    SourceIterator operator++(int) {
        SourceIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const SourceIterator& o) const { return done() == o.done(); }

private:
    bool done() const { return s_ == nullptr || s_->at_end(); }
    Source* s_ = nullptr;
};

// The text of nlohmann's message that says what went wrong, without its prefix and echo.
std::string_view lexer_reason(const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (auto dash = what.find(" - "); dash != std::string_view::npos) what.remove_prefix(dash + 3);
    if (auto echo = what.find("; last read:"); echo != std::string_view::npos) what = what.substr(0, echo);
    return what;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

class TreeBuilder {
public:
    TreeBuilder(Tracker& t, const MemberFilter& keep) : t_(t), keep_(keep) {}

    bool null() { return scalar(Value(), false); }
    bool boolean(bool b) { return scalar(Value::boolean(b), false); }
    bool number_integer(std::int64_t i) { return scalar(Value::integer(i), true); }
    bool number_unsigned(std::uint64_t u) { return scalar(Value::unsigned_integer(u), true); }
    bool number_float(double d, const std::string&) { return scalar(Value::floating(d), true); }
    bool string(std::string& s) { return scalar(Value::string(std::move(s)), false); }
    bool binary(nlohmann::json::binary_t&) { return fail("syntax error", t_.last()); }  // not produced for JSON text

    bool start_object(std::size_t) { return open(Value::object()); }
    bool key(std::string& k) {
        if (skipping_ != 0) return true;
        key_ = std::move(k);
        skip_next_ = keep_ && !keep_(stack_.size(), key_);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception& ex) {
        const Position at = t_.at_offset(offset);
        if (root_done_) return fail("trailing characters", t_.trailing().value_or(at));
        const std::string_view reason = lexer_reason(ex);
        if (ex.id == 406) return fail("number out of range", at);
        if (t_.offset_is_end(offset)) {
            if (reason.starts_with("invalid string")) return fail("EOF while parsing a string", at);
            if (open_.empty() || reason.starts_with("invalid literal") || reason.starts_with("invalid number")) {
                return fail("EOF while parsing a value", at);
            }
            return fail(open_.back() == Kind::array ? "EOF while parsing a list" : "EOF while parsing an object", at);
        }
        if (contains(reason, "control character")) return fail("control character in string", at);
        if (contains(reason, "ill-formed UTF-8")) return fail("invalid UTF-8 in string", at);
        if (contains(reason, "surrogate")) return fail("invalid unicode code point", at);
        if (contains(reason, "must be followed by 4 hex digits") || contains(reason, "after backslash")) {
            return fail("invalid escape", at);
        }
        if (reason.starts_with("invalid number")) return fail("invalid number", at);
        return fail("syntax error", at);
    }

    Value take_root() { return std::move(root_); }
    const std::optional<Error>& error() const { return error_; }

private:
    Value* place(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& parent = *stack_.back();
        if (parent.kind() == Kind::array) {
            parent.as_array().push_back(std::move(v));
            return &parent.as_array().back();
        }
        parent.as_object().push_back(Member{std::move(key_), std::move(v)});
        return &parent.as_object().back().value;
    }

    bool scalar(Value v, bool number) {
        if (skipping_ != 0) return true;
        if (skip_next_) {
            v = Value();
            skip_next_ = false;
        }
        v.set_position(t_.value_end(number));
        place(std::move(v));
        if (stack_.empty()) finish_root(number);
        return true;
    }

    // Only the innermost open container grows, so pointers to the open ones stay valid.
    // Skipped values count towards the nesting limit all the same.
    bool open(Value container) {
        if (open_.size() >= max_depth) return fail("recursion limit exceeded", t_.last());
        open_.push_back(container.kind());
        if (skipping_ != 0) return true;
        if (skip_next_) {
            skip_next_ = false;
            skipping_ = open_.size();
            skipped_ = place(Value());
            return true;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        if (skipping_ != 0) {
            if (open_.size() == skipping_) {
                skipped_->set_position(t_.last());
                skipping_ = 0;
            }
            open_.pop_back();
            return true;
        }
        open_.pop_back();
        stack_.back()->set_position(t_.last());
        stack_.pop_back();
        if (stack_.empty()) finish_root(false);
        return true;
    }

    void finish_root(bool number) {
        root_done_ = true;
        t_.watch_trailing(number);
    }

    bool fail(std::string_view message, Position at) {
        if (!error_) error_.emplace(at_position(message, at));
        return false;
    }

    Tracker& t_;
    const MemberFilter& keep_;
    Value root_;
    std::vector<Value*> stack_;  // the open containers being built
    std::vector<Kind> open_;     // all open containers, skipped ones included
    bool skip_next_ = false;     // the coming member value is not built
    std::size_t skipping_ = 0;   // depth of the skipped container being passed over, 0 if none
    Value* skipped_ = nullptr;   // its placeholder
    std::string key_;
    bool root_done_ = false;
    std::optional<Error> error_;
};

template <class Source>
Result<Value> parse_from(Source& source, Tracker& tracker, const MemberFilter& keep) {
    TreeBuilder builder(tracker, keep);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(SourceIterator<Source>(&source), SourceIterator<Source>(), &builder);
    } catch (const std::exception& e) {
        // The SAX parser reports through the builder; this is only a safety net (e.g. bad_alloc).
        return Error(std::string("JSON parse failed: ") + e.what());
    }
    // nlohmann skips a byte order mark silently; JSON text must not start with one.
    if (tracker.starts_with_byte_order_mark()) return Error(at_position("syntax error", {1, 1}));
    if (!parsed) {
        if (builder.error()) return *builder.error();
        return Error(at_position("syntax error", tracker.last()));
    }
    // nlohmann takes a NUL byte for the end of input; anything after the value is trailing.
    if (tracker.trailing()) return Error(at_position("trailing characters", *tracker.trailing()));
    return builder.take_root();
}

}  // namespace

Result<Value> parse(std::string_view text, const MemberFilter& keep) {
    Tracker tracker;
    MemorySource source(text, tracker);
    return parse_from(source, tracker, keep);
}

Result<Value> parse(std::istream& in, const MemberFilter& keep) {
    Tracker tracker;
    StreamSource source(in.rdbuf(), tracker);
    return parse_from(source, tracker, keep);
}

}  // namespace qm::json
