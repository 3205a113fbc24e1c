#include "scanner_json/json_pull_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/json_read.h"
#include "common/utf8.h"

namespace qm::json {
namespace {

// Bytes a string holds as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> plain_bytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// Numbers are kept whole up to this many characters; longer ones are reduced as they are read.
constexpr std::size_t max_number_chars = 1024;

// A number too long to keep whole, reduced as it is read to what its double depends on: its first
// significant digits, whether any digit after them is not zero, and its decimal exponent. The
// halfway points between doubles have at most 767 significant digits, so with more kept and a
// final 1 standing for the nonzero rest the reduced text rounds to the same double as the whole.
class LongNumber {
public:
    // The next character of the number's text (already known to be well formed).
    void take(char c) {
        if (c == '.') {
            part_ = Part::fraction;
        } else if (c == 'e' || c == 'E') {
            part_ = Part::exponent;
        } else if (c == '-' || c == '+') {
            if (part_ == Part::exponent) exponent_negative_ = c == '-';
            else negative_ = true;
        } else if (part_ == Part::exponent) {
            exponent_ = std::min(exponent_ * 10 + (c - '0'), 1'000'000'000'000LL);
        } else if (digits_.empty() && c == '0') {
            if (part_ == Part::fraction) --point_;  // a zero before the first significant digit
        } else {
            if (digits_.size() < kept_digits) digits_ += c;
            else nonzero_rest_ = nonzero_rest_ || c != '0';
            if (part_ == Part::integer) ++point_;
        }
    }

    // "0.<digits>e<exponent>" with the same double (or a zero of the number's sign).
    std::string text() const {
        std::string out = negative_ ? "-" : "";
        if (digits_.empty()) return out + "0";
        const long long exponent = std::clamp(point_ + (exponent_negative_ ? -exponent_ : exponent_),
                                              -1'000'000LL, 1'000'000LL);
        out += "0." + digits_;
        if (nonzero_rest_) out += '1';
        return out + "e" + std::to_string(exponent);
    }

private:
    static constexpr std::size_t kept_digits = 800;
    enum class Part { integer, fraction, exponent };
    Part part_ = Part::integer;
    bool negative_ = false;
    std::string digits_;
    bool nonzero_rest_ = false;
    long long point_ = 0;  // the value is 0.<digits> times ten to point_ + the exponent
    long long exponent_ = 0;
    bool exponent_negative_ = false;
};
// What a string contributes to a message: describe() cuts at 64 characters and marks the cut
// when there is more, so one more is kept.
constexpr std::size_t message_string_chars = 65;

// The end of the run of plain bytes from `i`, portably: eight bytes at a time while a word holds
// no quote, backslash, control byte or non-ASCII byte (the usual bit tricks for "has a byte equal
// to / less than"; a false alarm only hands the word to the byte loop).
std::size_t plain_run_end_words(std::string_view win, std::size_t i) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const char* p = win.data();
    const std::size_t n = win.size();
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        const std::uint64_t special = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) |
                                      ((backslash - ones) & ~backslash) | w;
        if ((special & highs) != 0) break;
        i += 8;
    }
    while (i < n && plain_bytes[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

#if defined(__SSE2__)
// The bytes of `v` that end a plain run, as a bit mask. A signed compare with 0x20 takes the
// control bytes and, as negative values, the non-ASCII bytes in one step.
inline int special_mask(__m128i v) {
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i below_space = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), below_space));
}

// The long base64 and tool-output strings that make up most of a session file are plain runs, so
// this is the scan's hottest loop: 32 bytes a step, then 16, the last few bytes of the window
// word by word (never a load past its end).
std::size_t plain_run_end_sse2(std::string_view win, std::size_t i) {
    const char* p = win.data();
    const std::size_t n = win.size();
    while (i + 32 <= n) {
        const int low = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        const int high = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        const unsigned mask = static_cast<unsigned>(low) | (static_cast<unsigned>(high) << 16);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 32;
    }
    if (i + 16 <= n) {
        const int mask = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
    return plain_run_end_words(win, i);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QM_PLAIN_RUN_AVX2 1
// The same 64 bytes a step where the processor has AVX2 (chosen once, at run time: the program is
// built for every x86-64). Sessions are mostly such runs, so this halves the cost of reading them.
__attribute__((target("avx2"))) inline std::uint32_t special_mask_avx2(const char* at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
    const __m256i backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
    const __m256i below_space = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quote, backslash), below_space)));
}

__attribute__((target("avx2"))) std::size_t plain_run_end_avx2(std::string_view win, std::size_t i) {
    const char* p = win.data();
    const std::size_t n = win.size();
    while (i + 64 <= n) {
        const std::uint64_t low = special_mask_avx2(p + i);
        const std::uint64_t high = special_mask_avx2(p + i + 32);
        const std::uint64_t mask = low | (high << 32);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctzll(mask));
        i += 64;
    }
    if (i + 32 <= n) {
        const std::uint32_t mask = special_mask_avx2(p + i);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 32;
    }
    return plain_run_end_sse2(win, i);
}
#endif

using PlainRunEnd = std::size_t (*)(std::string_view, std::size_t);

PlainRunEnd choose_plain_run_end() {
#if defined(QM_PLAIN_RUN_AVX2)
    if (__builtin_cpu_supports("avx2")) return plain_run_end_avx2;
#endif
    return plain_run_end_sse2;
}

const PlainRunEnd chosen_plain_run_end = [] {
    __builtin_cpu_init();
    return choose_plain_run_end();
}();

std::size_t plain_run_end(std::string_view win, std::size_t i) { return chosen_plain_run_end(win, i); }
#else
std::size_t plain_run_end(std::string_view win, std::size_t i) { return plain_run_end_words(win, i); }
#endif

// What a two-byte escape stands for; 0 for the bytes that start no such escape (a \u escape is
// longer, anything else is invalid).
char simple_escape(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `p`, of which `left` are
// at hand; 0 when there is none (also when it is cut by the end of the window).
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char b0 = p[0];
    const auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint32_t saturate(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// The decimal order of a number's leading significant digit, plus one (so > 0 means at least
// 1 in magnitude); LLONG_MIN for zero. Decides overflow from underflow when a conversion is out
// of range.
long long decimal_order(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    long long order = 0;
    bool significant = false;
    for (; i < t.size() && is_digit(t[i]); ++i) {
        if (significant || t[i] != '0') {
            significant = true;
            ++order;
        }
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && is_digit(t[i]); ++i) {
            if (significant) continue;
            if (t[i] == '0') --order;
            else significant = true;
        }
    }
    if (!significant) return LLONG_MIN;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        for (; i < t.size() && is_digit(t[i]); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return order + exponent;
}

}  // namespace

bool PullReader::refill() {
    if (eof_) return false;
    in_.consume(win_.size());
    consumed_ += win_.size();
    win_ = {};
    pos_ = 0;
    auto r = in_.fill();
    if (!r.ok()) {
        io_error_ = std::move(r).error();
        eof_ = true;
        return false;
    }
    win_ = *r;
    if (win_.empty()) {
        eof_ = true;
        return false;
    }
    return true;
}

Position PullReader::here() const { return {saturate(line_), saturate(col_)}; }

void PullReader::skip_space() {
    for (;;) {
        if (pos_ >= win_.size() && !refill()) return;
        const unsigned char c = cur();
        if (c == ' ' || c == '\t' || c == '\r') {
            ++col_;
        } else if (c == '\n') {
            ++line_;
            col_ = 1;
        } else {
            return;
        }
        ++pos_;
    }
}

Error PullReader::fail(std::string_view message, Position at) const {
    if (io_error_) return *io_error_;
    return Error(at_position(message, at));
}

Error PullReader::eof_error() const {
    if (depth_ == 0) return fail("EOF while parsing a value", here());
    return fail(frames_[depth_ - 1].array ? "EOF while parsing a list" : "EOF while parsing an object", here());
}

Error PullReader::string_eof() const { return fail("EOF while parsing a string", here()); }

Error PullReader::error_at_last_end(std::string_view message) const {
    return Error(at_position(message, last_end_));
}

Result<PullKind> PullReader::peek() {
    skip_space();
    if (!more()) return eof_error();
    switch (cur()) {
        case '{': return PullKind::object;
        case '[': return PullKind::array;
        case '"': return PullKind::string;
        case 't':
        case 'f': return PullKind::boolean;
        case 'n': return PullKind::null;
        default:
            if (cur() == '-' || is_digit(cur())) return PullKind::number;
            return fail("syntax error", here());
    }
}

Status PullReader::open(bool array) {
    if (depth_ >= max_depth) return fail("recursion limit exceeded", here());
    frames_[depth_++] = Frame{array, true};
    advance();
    return ok();
}

void PullReader::close() {
    last_end_ = here();
    advance();
    --depth_;
}

Status PullReader::begin_object() {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::object) return invalid_type("a map");
    return open(false);
}

Status PullReader::begin_array() {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::array) return invalid_type("a sequence");
    return open(true);
}

Result<bool> PullReader::next_member() {
    Frame& frame = frames_[depth_ - 1];
    skip_space();
    if (!more()) return eof_error();
    if (cur() == '}') {
        close();
        return false;
    }
    if (frame.first) {
        frame.first = false;
    } else {
        if (cur() != ',') return unexpected_token();
        advance();
        skip_space();
        if (!more()) return eof_error();
    }
    if (cur() != '"') return unexpected_token();
    key_.clear();
    bool longer = false;
    QM_TRY(scan_string(&key_, max_key_chars, &longer));
    key_whole_ = !longer;
    skip_space();
    if (!more()) return eof_error();
    if (cur() != ':') return unexpected_token();
    advance();
    return true;
}

Result<bool> PullReader::next_element() {
    Frame& frame = frames_[depth_ - 1];
    skip_space();
    if (!more()) return eof_error();
    if (cur() == ']') {
        close();
        return false;
    }
    if (frame.first) {
        frame.first = false;
        return true;
    }
    if (cur() != ',') return unexpected_token();
    advance();
    return true;
}

Status PullReader::skip_value() {
    const std::size_t base = depth_;
    for (;;) {
        QM_TRY_ASSIGN(const PullKind kind, peek());
        switch (kind) {
            case PullKind::object: QM_TRY(open(false)); break;
            case PullKind::array: QM_TRY(open(true)); break;
            case PullKind::string: QM_TRY(scan_string(nullptr, 0, nullptr)); break;
            case PullKind::number: QM_TRY(scan_number(nullptr)); break;
            case PullKind::boolean: QM_TRY(scan_literal(cur() == 't' ? "true" : "false")); break;
            case PullKind::null: QM_TRY(scan_literal("null")); break;
        }
        // Close what has ended; stop before the next value inside, or once back at `base`.
        for (;;) {
            if (depth_ == base) return ok();
            QM_TRY_ASSIGN(const bool inside, frames_[depth_ - 1].array ? next_element() : next_member());
            if (inside) break;
        }
    }
}

Status PullReader::read_string(std::string& out, std::string_view expected) {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::string) return invalid_type(expected);
    out.clear();
    return scan_string(&out, std::numeric_limits<std::size_t>::max(), nullptr);
}

Result<bool> PullReader::read_string_prefix(std::string& out, std::size_t max_chars, std::string_view expected) {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::string) return invalid_type(expected);
    out.clear();
    bool longer = false;
    QM_TRY(scan_string(&out, max_chars, &longer));
    return longer;
}

Result<bool> PullReader::append_string(std::string& out, std::size_t max_size, std::string_view expected) {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::string) return invalid_type(expected);
    bool dropped = false;
    QM_TRY(scan_string(&out, std::numeric_limits<std::size_t>::max(), &dropped, max_size));
    return dropped;
}

Result<bool> PullReader::read_bool(std::string_view expected) {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::boolean) return invalid_type(expected);
    const bool value = cur() == 't';
    QM_TRY(scan_literal(value ? "true" : "false"));
    return value;
}

Result<double> PullReader::read_f64(std::string_view expected) {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::number) return invalid_type(expected);
    Value v;
    QM_TRY(scan_number(&v));
    return json::read_f64(v);
}

Result<bool> PullReader::consume_null() {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    if (kind != PullKind::null) return false;
    QM_TRY(scan_literal("null"));
    return true;
}

Result<Value> PullReader::take_for_message() {
    QM_TRY_ASSIGN(const PullKind kind, peek());
    switch (kind) {
        case PullKind::string: {
            std::string s;
            QM_TRY(scan_string(&s, message_string_chars, nullptr));
            return Value::string(std::move(s));
        }
        case PullKind::number: {
            Value v;
            QM_TRY(scan_number(&v));
            return v;
        }
        case PullKind::boolean: {
            const bool value = cur() == 't';
            QM_TRY(scan_literal(value ? "true" : "false"));
            return Value::boolean(value);
        }
        case PullKind::null: QM_TRY(scan_literal("null")); return Value();
        case PullKind::array: QM_TRY(skip_value()); return Value::array();
        case PullKind::object: QM_TRY(skip_value()); return Value::object();
    }
    return Value();
}

Error PullReader::invalid_type(std::string_view expected) {
    auto found = take_for_message();
    if (!found.ok()) return std::move(found).error();
    found->set_position(last_end_);
    return json::invalid_type(*found, expected);
}

Status PullReader::finish() {
    skip_space();
    if (more()) return fail("trailing characters", here());
    if (io_error_) return *io_error_;
    return ok();
}

Error PullReader::unexpected_token() {
    Status token = ok();
    switch (cur()) {
        case '"': token = scan_string(nullptr, 0, nullptr); break;
        case 't': token = scan_literal("true"); break;
        case 'f': token = scan_literal("false"); break;
        case 'n': token = scan_literal("null"); break;
        default:
            if (cur() != '-' && !is_digit(cur())) return fail("syntax error", here());  // one byte
            token = scan_number(nullptr, false);
    }
    if (!token.ok()) return std::move(token).error();
    return fail("syntax error", last_end_);
}

Status PullReader::scan_literal(std::string_view word) {
    for (const char c : word) {
        if (!more()) return fail("EOF while parsing a value", here());
        if (cur() != static_cast<unsigned char>(c)) return fail("syntax error", here());
        last_end_ = here();
        advance();
    }
    return ok();
}

Status PullReader::scan_number(Value* out, bool range) {
    number_.clear();
    std::optional<LongNumber> long_number;
    bool fraction = false;
    Position last;
    auto take = [&] {
        const char c = static_cast<char>(cur());
        if (long_number) {
            long_number->take(c);
        } else if (number_.size() < max_number_chars) {
            number_ += c;
        } else {
            long_number.emplace();
            for (const char earlier : number_) long_number->take(earlier);
            long_number->take(c);
        }
        last = here();
        advance();
    };
    auto digits = [&]() -> Status {
        if (!more()) return fail("EOF while parsing a value", here());
        if (!is_digit(cur())) return fail("invalid number", here());
        while (more() && is_digit(cur())) take();
        return ok();
    };
    if (cur() == '-') take();
    if (more() && cur() == '0') take();
    else QM_TRY(digits());
    if (more() && cur() == '.') {
        fraction = true;
        take();
        QM_TRY(digits());
    }
    if (more() && (cur() == 'e' || cur() == 'E')) {
        fraction = true;
        take();
        if (more() && (cur() == '+' || cur() == '-')) take();
        QM_TRY(digits());
    }
    last_end_ = last;
    if (!range) return ok();
    if (long_number) {
        // Far beyond any 64-bit integer: a double, made from the reduced text.
        number_ = long_number->text();
        fraction = true;
    }
    const char* begin = number_.data();
    const char* end = begin + number_.size();
    Value v;
    bool have = false;
    if (!fraction) {
        if (number_[0] == '-') {
            std::int64_t i = 0;
            if (auto r = std::from_chars(begin, end, i); r.ec == std::errc() && r.ptr == end) {
                v = Value::integer(i);
                have = true;
            }
        } else {
            std::uint64_t u = 0;
            if (auto r = std::from_chars(begin, end, u); r.ec == std::errc() && r.ptr == end) {
                v = Value::unsigned_integer(u);
                have = true;
            }
        }
    }
    if (!have) {
        // Integers beyond 64 bits become doubles, as in the tree parser.
        double d = 0;
        const auto r = std::from_chars(begin, end, d);
        if (r.ec == std::errc::result_out_of_range) {
            if (decimal_order(number_) > 0) return fail("number out of range", last_end_);
            d = number_[0] == '-' ? -0.0 : 0.0;  // underflow reads as zero
        } else if (r.ec != std::errc() || r.ptr != end) {
            return fail("invalid number", last_end_);
        }
        v = Value::floating(d);
    }
    if (out != nullptr) *out = std::move(v);
    return ok();
}

Status PullReader::scan_string(std::string* out, std::size_t max_chars, bool* more_chars, std::size_t max_bytes) {
    advance();  // the opening quote
    std::size_t chars = 0;
    bool dropped = false;
    for (;;) {
        if (pos_ >= win_.size() && !refill()) return string_eof();
        const std::size_t start = pos_;
        const std::size_t i = plain_run_end(win_, pos_);
        if (i > start) {
            const std::size_t run = i - start;
            if (out != nullptr) {
                const std::size_t room = out->size() < max_bytes ? max_bytes - out->size() : 0;
                const std::size_t take = std::min({run, max_chars - chars, room});
                out->append(win_.data() + start, take);
                chars += take;
                dropped = dropped || take < run;
            }
            col_ += run;
            pos_ = i;
            if (pos_ == win_.size()) continue;
        }
        const unsigned char c = cur();
        if (c == '"') {
            last_end_ = here();
            advance();
            if (more_chars != nullptr) *more_chars = dropped;
            return ok();
        }
        if (c < 0x20) return fail("control character in string", here());
        const bool keep = out != nullptr && chars < max_chars && out->size() < max_bytes;
        dropped = dropped || (out != nullptr && !keep);
        // Tool output is full of short escapes and multi-byte characters: the common forms are
        // taken here, every other one (and every error) by the byte-wise readers.
        const std::size_t left = win_.size() - pos_;
        std::size_t taken = 0;
        if (c == '\\') {
            if (left >= 2) {
                if (const char decoded = simple_escape(win_[pos_ + 1]); decoded != 0) {
                    if (keep) out->push_back(decoded);
                    taken = 2;
                }
            }
        } else {
            taken = utf8_sequence(reinterpret_cast<const unsigned char*>(win_.data()) + pos_, left);
            if (taken != 0 && keep) out->append(win_.data() + pos_, taken);
        }
        if (taken != 0) {
            pos_ += taken;
            col_ += taken;
        } else if (c == '\\') {
            QM_TRY(scan_escape(keep ? out : nullptr));
        } else {
            QM_TRY(scan_utf8(keep ? out : nullptr));
        }
        if (keep) ++chars;
    }
}

Result<char32_t> PullReader::scan_hex4(Position& last) {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        if (!more()) return string_eof();
        const int digit = hex_value(cur());
        if (digit < 0) return fail("invalid escape", here());
        value = value * 16 + static_cast<char32_t>(digit);
        last = here();
        advance();
    }
    return value;
}

Status PullReader::scan_escape(std::string* out) {
    advance();  // the backslash
    if (!more()) return string_eof();
    char32_t c = 0;
    switch (cur()) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case '/': c = '/'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
            advance();
            Position last;
            QM_TRY_ASSIGN(c, scan_hex4(last));
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (!more()) return string_eof();
                if (cur() != '\\') return fail("invalid unicode code point", here());
                advance();
                if (!more()) return string_eof();
                if (cur() != 'u') return fail("invalid unicode code point", here());
                advance();
                QM_TRY_ASSIGN(const char32_t low, scan_hex4(last));
                if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point", last);
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return fail("invalid unicode code point", last);
            }
            if (out != nullptr) append_utf8(*out, c);
            return ok();
        }
        default: return fail("invalid escape", here());
    }
    advance();
    if (out != nullptr) append_utf8(*out, c);
    return ok();
}

Status PullReader::scan_utf8(std::string* out) {
    if (win_.size() - pos_ >= 4) {
        std::size_t p = pos_;
        char32_t c = 0;
        if (decode_utf8(win_, p, c)) {
            const std::size_t n = p - pos_;
            if (out != nullptr) out->append(win_.data() + pos_, n);
            pos_ = p;
            col_ += n;
            return ok();
        }
    }
    // Byte by byte, also across buffer refills: the error is placed at the first byte that cannot
    // go on a well-formed sequence, the lead itself when none begins with it.
    const Utf8Lead lead = utf8_lead(cur());
    if (lead.continuations == 0) return fail("invalid UTF-8 in string", here());
    char seq[4];
    std::size_t n = 0;
    seq[n++] = static_cast<char>(cur());
    advance();
    unsigned char low = lead.first_low, high = lead.first_high;
    for (std::size_t k = 0; k < lead.continuations; ++k) {
        if (!more()) return string_eof();
        if (cur() < low || cur() > high) return fail("invalid UTF-8 in string", here());
        seq[n++] = static_cast<char>(cur());
        advance();
        low = 0x80, high = 0xBF;
    }
    if (out != nullptr) out->append(seq, n);
    return ok();
}

}  // namespace qm::json
