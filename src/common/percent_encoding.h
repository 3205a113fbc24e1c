#pragma once
// Percent-encoding and -decoding of URL components (the encode sets of the URL Standard).

#include <string>
#include <string_view>

namespace qm {

enum class PercentEncodeSet {
    c0_control,     // C0 controls and everything above '~'
    fragment,       // c0_control and space " < > `
    query,          // c0_control and space " # < >
    special_query,  // query and '
    path,           // query and ? ` { }
    userinfo,       // path and / : ; = @ [ \ ] ^ |
    component,      // userinfo and $ % & + ,
};

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends `bytes` (UTF-8) with every byte in `set` written as %XX (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set);
std::string percent_encode(std::string_view bytes, PercentEncodeSet set);

// The application/x-www-form-urlencoded form of one name or value: ASCII letters, digits and
// * - . _ kept, a space as '+', every other byte as %XX (upper-case hex).
std::string form_urlencode(std::string_view bytes);

// Turns each %XX with two hex digits into its byte; other '%' stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace qm
