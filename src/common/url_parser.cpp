// The basic URL parser: one state machine over the input's bytes. Every byte of a non-ASCII code
// point lies in every percent-encode set, so walking bytes instead of code points changes nothing.

#include <cstddef>
#include <cstdint>

#include "common/percent_encoding.h"
#include "common/url.h"
#include "common/url_host.h"
#include "common/utf8.h"

namespace qm {
namespace url_detail {
namespace {

// The states of the URL Standard's basic parser. The scheme states pick a route, the relative and
// file states take parts from the base, and the authority states read user info, host and port;
// the path, query and fragment states then finish the URL. A state hands a byte on to the next
// state by stepping p_ back before it returns.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// at() returns bytes as 0..255, so -1 cannot clash with one, and a NUL in the input is not taken
// for the end.
constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Folds only `a`; `b` has to be lower case already.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// The path state leaves '%' alone when it encodes, so an escaped dot still reaches this test as
// "%2e" or "%2E".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Asks for the drive letter to stand as a whole segment: "C:" and "C|/x" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Strips leading and trailing C0 controls and spaces, drops every tab and newline, and makes
// ill-formed UTF-8 into U+FFFD.
std::string preprocess(std::string_view raw) {
    std::string text = is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

// Holds the input, the position and the URL under construction. One object serves one parse: run
// moves url_ out, and nothing resets the flags. `base` is not owned and must outlive run.
class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Result<Url> run();

private:
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : eof;
    }
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(p_ + 1);
        return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
    }
    std::string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(p_);
        return here < in_.size() ? std::string_view(in_).substr(here) : std::string_view();
    }
    // Goes by the scheme stored so far, so the answer is false until a state has set url_.scheme_.
    bool special() const { return is_special_scheme(url_.scheme_); }
    // A slash, or a backslash where it counts as one.
    bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }

    // Drops the last segment for ".." and for relative references. A file path that is just a
    // drive, such as {"C:"}, stays, so ".." cannot climb above it; an empty path stays empty.
    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    Status step(int c);
    Status authority_step(int c);
    Status host_step(int c);
    Status port_step(int c);
    Status file_host_step(int c);
    void path_step(int c);

    std::string in_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Signed, since it stands at -1 when the byte at 0 is to be read again.
    std::ptrdiff_t p_ = 0;
    // Text of the part being read. scheme_start passes its first letter to scheme, and file_host
    // may pass a drive letter to path; other states leave it empty when they hand over.
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

Result<Url> Parser::run() {
    for (p_ = 0;; ++p_) {
        QM_TRY(step(at(p_)));
        if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
}

Status Parser::step(int c) {
    switch (state_) {
        case State::scheme_start:
            if (is_alpha(c)) {
                buffer_ += to_lower(c);
                state_ = State::scheme;
            } else {
                state_ = State::no_scheme;
                --p_;
            }
            return ok();

        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer_ += to_lower(c);
            } else if (c == ':') {
                url_.scheme_ = std::move(buffer_);
                buffer_.clear();
                // This test comes first because "file" is itself special and would otherwise be
                // sent to the authority states.
                if (url_.scheme_ == "file") {
                    state_ = State::file;
                } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                    state_ = State::special_relative_or_authority;
                } else if (special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining().starts_with('/')) {
                    state_ = State::path_or_authority;
                    ++p_;
                } else {
                    url_.opaque_path_ = std::string();
                    state_ = State::opaque_path;
                }
            } else {
                // Not a scheme after all: read the whole input again as a relative reference.
                buffer_.clear();
                state_ = State::no_scheme;
                // The loop's ++p_ makes this 0.
                p_ = -1;
            }
            return ok();

        case State::no_scheme:
            // A base such as "mailto:x" has no path to resolve against and only takes a fragment:
            // "#y" gives "mailto:x#y".
            if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) return Error("relative URL without a base");
            if (base_->has_opaque_path()) {
                url_.scheme_ = base_->scheme_;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else {
                state_ = base_->scheme_ == "file" ? State::file : State::relative;
                --p_;
            }
            return ok();

        case State::special_relative_or_authority:
            if (c == '/' && remaining().starts_with('/')) {
                state_ = State::special_authority_ignore_slashes;
                ++p_;
            } else {
                state_ = State::relative;
                --p_;
            }
            return ok();

        case State::path_or_authority:
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --p_;
            }
            return ok();

        case State::relative:
            // Set before is_slash is asked, which counts a backslash as a slash only once the
            // scheme is known to be special.
            url_.scheme_ = base_->scheme_;
            if (is_slash(c)) {
                state_ = State::relative_slash;
            } else {
                copy_authority_from_base();
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != eof) {
                    url_.query_.reset();
                    // A new path replaces the base's last segment: "c" against "/a/b?q" gives
                    // "/a/c".
                    shorten_path();
                    state_ = State::path;
                    --p_;
                }
            }
            return ok();

        case State::relative_slash:
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state_ = State::authority;
            } else {
                copy_authority_from_base();
                state_ = State::path;
                --p_;
            }
            return ok();

        case State::special_authority_slashes:
            state_ = State::special_authority_ignore_slashes;
            if (c == '/' && remaining().starts_with('/')) ++p_;
            else --p_;
            return ok();

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --p_;
            }
            return ok();

        case State::authority:
            return authority_step(c);
        case State::host:
            return host_step(c);
        case State::port:
            return port_step(c);

        case State::file:
            url_.scheme_ = "file";
            url_.host_ = std::string();
            if (c == '/' || c == '\\') {
                state_ = State::file_slash;
            } else if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_ = base_->path_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != eof) {
                    url_.query_.reset();
                    if (!starts_with_windows_drive_letter(from_pointer())) shorten_path();
                    else url_.path_.clear();
                    state_ = State::path;
                    --p_;
                }
            } else {
                state_ = State::path;
                --p_;
            }
            return ok();

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state_ = State::file_host;
            } else {
                if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_[0]))
                        url_.path_.push_back(base_->path_[0]);
                }
                state_ = State::path;
                --p_;
            }
            return ok();

        case State::file_host:
            return file_host_step(c);

        case State::path_start:
            if (special()) {
                state_ = State::path;
                if (c != '/' && c != '\\') --p_;
            } else if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != eof) {
                state_ = State::path;
                if (c != '/') --p_;
            }
            return ok();

        case State::path:
            path_step(c);
            return ok();

        case State::opaque_path:
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != eof) {
                const char ch = static_cast<char>(c);
                append_percent_encoded(*url_.opaque_path_, std::string_view(&ch, 1),
                                       PercentEncodeSet::c0_control);
            }
            return ok();

        case State::query:
            if (c == '#' || c == eof) {
                append_percent_encoded(*url_.query_, buffer_,
                                       special() ? PercentEncodeSet::special_query : PercentEncodeSet::query);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            return ok();

        case State::fragment:
            if (c != eof) {
                const char ch = static_cast<char>(c);
                append_percent_encoded(*url_.fragment_, std::string_view(&ch, 1),
                                       PercentEncodeSet::fragment);
            }
            return ok();
    }
    return ok();
}

Status Parser::authority_step(int c) {
    if (c == '@') {
        // An earlier '@' turned out to belong to the user info, so it is put back as "%40":
        // "a@b@h" gives user name "a%40b" and host h.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char ch : buffer_) {
            // Only the first ':' splits; later ones are encoded into the password, and the flag
            // survives further '@' signs.
            if (ch == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&ch, 1),
                                   PercentEncodeSet::userinfo);
        }
        buffer_.clear();
    } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return Error("empty host");
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
    } else {
        buffer_ += static_cast<char>(c);
    }
    return ok();
}

Status Parser::host_step(int c) {
    // Inside brackets a ':' belongs to an IPv6 address, so "[::1]:80" splits at the last one.
    if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return Error("empty host");
        QM_TRY_ASSIGN(url_.host_, parse_host(buffer_, !special()));
        buffer_.clear();
        state_ = State::port;
    } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        if (special() && buffer_.empty()) return Error("empty host");
        QM_TRY_ASSIGN(url_.host_, parse_host(buffer_, !special()));
        buffer_.clear();
        state_ = State::path_start;
    } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
    }
    return ok();
}

Status Parser::port_step(int c) {
    if (is_digit(c)) {
        buffer_ += static_cast<char>(c);
    } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked after each digit, so port stays below 655,360 and cannot overflow, and
                // leading zeros do no harm.
                if (port > 65535) return Error("port number out of range");
            }
            if (default_port(url_.scheme_) == port) url_.port_.reset();
            else url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
        }
        state_ = State::path_start;
        --p_;
    } else {
        return Error("invalid port number");
    }
    return ok();
}

Status Parser::file_host_step(int c) {
    if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" names a drive, not a host; the path state takes the buffer over.
            state_ = State::path;
        } else if (buffer_.empty()) {
            url_.host_ = std::string();
            state_ = State::path_start;
        } else {
            QM_TRY_ASSIGN(std::string host, parse_host(buffer_, !special()));
            if (host == "localhost") host.clear();
            url_.host_ = std::move(host);
            buffer_.clear();
            state_ = State::path_start;
        }
    } else {
        buffer_ += static_cast<char>(c);
    }
    return ok();
}

void Parser::path_step(int c) {
    if (c == eof || is_slash(c) || c == '?' || c == '#') {
        // After ".." or "." at the end, an empty segment keeps the closing slash: "/a/b/.." pops
        // "b" and adds "", giving "/a/". With a slash following, the next segment comes anyway, so
        // none is added.
        if (is_double_dot(buffer_)) {
            shorten_path();
            if (!is_slash(c)) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_) && !is_slash(c)) {
            url_.path_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
            // Only as the first segment is "C|" a drive; it is stored as "C:", the form that
            // shorten_path recognises.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
            url_.query_ = std::string();
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        }
    } else {
        const char ch = static_cast<char>(c);
        append_percent_encoded(buffer_, std::string_view(&ch, 1), PercentEncodeSet::path);
    }
}

}  // namespace url_detail

// preprocess runs first, so the states never see tabs, line breaks or ill-formed UTF-8.
Result<Url> parse_url(std::string_view input, const Url* base) {
    return url_detail::Parser(url_detail::preprocess(input), base).run();
}

}  // namespace qm
