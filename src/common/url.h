#pragma once
// URLs as the WHATWG URL Standard parses and serialises them (what browsers and Node's URL do).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qm {

namespace url_detail {
class Parser;
}

class Url {
public:
    // Lower-case scheme without the ':'.
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }  // percent-encoded
    const std::string& password() const { return password_; }  // percent-encoded
    // The serialised host (domain, dotted IPv4, bracketed IPv6, opaque or empty); none when the URL
    // has no authority.
    const std::optional<std::string>& host() const { return host_; }
    // None when absent or the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialised path ("/a/b", or the opaque path of e.g. "mailto:x").
    std::string path() const;
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    // Query without '?' and fragment without '#'; an empty one is not the same as none.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool is_special() const;
    std::string href() const;

    // The getters of the browser URL object, for comparisons.
    std::string protocol() const { return scheme_ + ":"; }
    std::string host_with_port() const;  // URL.host
    std::string hostname() const { return host_.value_or(""); }
    std::string port_text() const { return port_ ? std::to_string(*port_) : std::string(); }
    std::string search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }
    std::string hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

    // Adds a segment at the end of a list path ("/x" becomes "/x/" with an empty one); does nothing
    // to an opaque path.
    void append_path_segment(std::string segment);

    friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
    friend class url_detail::Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The basic URL parser, with `base` for relative references. Input is UTF-8 (ill-formed sequences
// count as U+FFFD). A failure's message is a short English description such as "invalid port number".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace qm
