/*
 * Checks outgoing header text, looks up received headers and extracts a response's body. Lookups
 * scan the fields in arrival order and return views into the stored strings, so adding to or
 * clearing the headers can leave those views dangling.
 */
#include "server/http_message.h"

#include <algorithm>

namespace qm {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Spelled out for ASCII so that the locale has no influence.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, a byte such as 0xE4 would be negative and fail the 0x20 test; the
        // cast lets UTF-8 text through.
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b != 0x7F);
    });
}

bool is_valid_header_name(std::string_view name) {
    static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kTokenPunctuation.find(c) != std::string_view::npos;
    });
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (iequals(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [n, v] : fields_)
        if (iequals(n, name)) out.emplace_back(v);
    return out;
}

Result<std::string> take_body(HttpResponse&& response, std::string_view incomplete_text,
                              std::string_view too_large_text) {
    // The status plays no part here, so a complete body of an error answer is returned like any
    // other.
    switch (response.body_state) {
        case BodyState::complete:
            return std::move(response.body);
        case BodyState::incomplete:
            return Error::wrap(std::string(incomplete_text), Error(std::move(response.body_failure)));
        case BodyState::too_large:
            break;
    }
    return Error(std::string(too_large_text));
}

}  // namespace qm
