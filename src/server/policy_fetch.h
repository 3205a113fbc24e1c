#pragma once
// The version-policy request: GET api/client-policy under the server base, without the collector
// key, over a client of its own.

#include "common/error.h"
#include "common/url.h"
#include "server/server_client.h"
#include "server/client_policy.h"

namespace qm {

// The most policy body bytes taken; one more is refused as too large.
inline constexpr std::size_t kMaxPolicyBodyBytes = 16384;

// `base` is the normalised https server address. The product uses the default trust: the system
// bundle, 8 s to connect and 15 s for the whole request. Redirects are not followed; no
// Authorization and no User-Agent header are sent. A client that cannot be built is the client
// library's error; the other failures carry the texts shown to the user.
Result<ClientPolicy> fetch_client_policy(const Url& base, const HttpTrust& trust = {});

}  // namespace qm
