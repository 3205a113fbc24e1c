// The URL parser and the server address rules: a parsed URL's serialisation parses again to
// itself, alone and against a base; a normalised server address normalises to itself and takes
// the program's endpoints.

#include <cstdint>
#include <string>

#include "common/server_address.h"
#include "common/url.h"
#include "fuzz_support.h"

namespace qm::fuzz {
namespace {

// The serialised form must be a fixed point: parsing it and writing it again gives the same text.
// The original input serves only for the failure messages. The accessors at the end are called
// just to run them, and their results are dropped.
void stable(const Url& url, std::string_view input) {
    const std::string href = url.href();
    auto again = parse_url(href);
    check(again.ok(), "a serialised URL does not parse", std::string(input) + "\n" + href + "\n" + outcome(again));
    check(again->href() == href, "a serialised URL parses to another", std::string(input) + "\n" + href + "\n" + again->href());
    (void)url.protocol();
    (void)url.host_with_port();
    (void)url.port_text();
    (void)url.search();
    (void)url.hash();
}

}  // namespace
}  // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm;
    using namespace qm::fuzz;
    const std::string_view input = as_text(data, size);
    if (auto url = parse_url(input); url.ok()) stable(*url, input);

    // The bases vary in what a relative input can inherit: credentials and a port, a drive letter,
    // an IPv6 host, an opaque path, schemes without special rules, and a path that starts with two
    // slashes but has no host.
    static const char* const bases[] = {
        "https://user:pw@a.example:8443/b/c?d#e", "file:///C:/x/y", "http://[::1]/", "mailto:x@y",
        "web+demo://h/p/q", "sc:/.//p", "ftp://1.2.3.4/",
    };
    // The input's length picks the base, so the same input meets the same one each time: 9 bytes
    // give 9 % 7 = 2, the IPv6 base. Adding a base changes the pairing for existing inputs.
    const auto base = parse_url(bases[size % std::size(bases)]);
    check(base.ok(), "a fixed base does not parse");
    if (auto url = parse_url(input, &*base); url.ok()) stable(*url, input);

    if (auto server = normalize_server_url(input); server.ok()) {
        const std::string href = server->href();
        auto again = normalize_server_url(href);
        check(again.ok() && again->href() == href, "a server address does not normalise to itself", href);
        auto endpoint = resolve_endpoint(*server, "api/collector/prompts");
        check(endpoint.ok(), "an endpoint does not resolve against a server address", href);
        // A prefix test on the full text, so a server address that has a path must keep that path
        // in its endpoints.
        check(endpoint->href().starts_with(href), "an endpoint leaves its server's base", href + "\n" + endpoint->href());
    }
    return 0;
}
