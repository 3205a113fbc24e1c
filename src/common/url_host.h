#pragma once
// Host parsing of the URL parser: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
// Each returns the host as it serialises.

#include <string>
#include <string_view>

#include "common/error.h"

namespace qm::url_detail {

// `input` is the host text between the authority's delimiters, still percent-encoded.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

bool is_forbidden_domain_code_point(unsigned char c);

// UTS #46 ToASCII with the URL Standard's options, then the forbidden-code-point check.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace qm::url_detail
