#pragma once
// The collection server's address: the rules that turn what the user typed into the server base,
// the endpoints under it and the digests that key local state to one server.

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/url.h"

namespace qm {

// The server base: https (http only to a loopback host), a host, no credentials, query or fragment,
// and a path ending in "/". Errors carry the texts shown to the user.
Result<Url> normalize_server_url(std::string_view address);

// "localhost", "127.0.0.1" or "[::1]" exactly, as the host serialises.
bool is_loopback_host(const Url& url);

// A relative reference such as "api/collector/catalog" resolved against the base (a base path
// prefix stays). A failure carries the URL parser's message.
Result<Url> resolve_endpoint(const Url& base, std::string_view relative);

// The digest of the server base and the collector key; the address error passes through.
Result<std::string> target_binding_for(std::string_view server_url, std::string_view collector_token);

// The digest of the server base and the account's UUID (36 lower-case hyphenated characters).
std::string server_identity_digest(const Url& base, std::string_view owner_uuid_lower_hyphenated);

}  // namespace qm
