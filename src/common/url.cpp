/*
 * Rebuilds the text of a URL from the parts that the parser stored, adding back the delimiters,
 * which the parts themselves leave out.
 */
#include "common/url.h"

namespace qm {

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    // The slash goes before each segment, so an empty list gives "", a single empty segment "/",
    // and {"a", ""} gives "/a/".
    std::string out;
    for (const auto& segment : path_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_with_port() const {
    if (!host_) return {};
    return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += '@';
        }
        out += host_with_port();
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Without this "/." the path's leading "//" would read back as an authority.
        out += "/.";
    }
    out += path();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

void Url::append_path_segment(std::string segment) {
    // The segment is stored as given; no encoding happens here.
    if (!opaque_path_) path_.push_back(std::move(segment));
}

}  // namespace qm
