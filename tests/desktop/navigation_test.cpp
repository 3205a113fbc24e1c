/*
 * Tests two checks on addresses that differ in strictness: guard_navigation() decides where the
 * window may go, is_asset_origin() whether a document is one of the program's own pages. An
 * address can pass the first and fail the second, as the program's scheme with another host does.
 */
#include "desktop/navigation.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(NavigationTest, OwnSchemeAndLoopbackHttpOnly) {
    // Own scheme: any host. HTTP and HTTPS: the host must be exactly localhost, in any case and on
    // any port. Numeric loopback addresses are refused, and so is a host that merely begins with
    // "localhost", with or without a user part before it.
    const std::pair<const char*, bool> cases[] = {
        {"quillmarsh://localhost/index.html", true},
        {"quillmarsh://anything/else?x#y", true},
        {"http://localhost/", true},
        {"http://localhost:8123/any/path?q=1#f", true},
        {"https://localhost:1/", true},
        {"HTTP://LOCALHOST:80/", true},
        {"https://example.com/", false},
        {"https://localhost.example.com/", false},
        {"http://127.0.0.1:8000/", false},
        {"http://[::1]/", false},
        {"http://user@localhost.evil/", false},
        {"ws://localhost:9/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"javascript:alert(1)", false},
        {"/relative/path", false},
        {"", false},
    };
    for (const auto& [target, allowed] : cases) EXPECT_EQ(guard_navigation(target), allowed) << target;
}

TEST(NavigationTest, AssetOriginIsOurSchemeAndHostExactly) {
    EXPECT_EQ(asset_url("index.html"), "quillmarsh://localhost/index.html");
    EXPECT_TRUE(is_asset_origin("quillmarsh://localhost/index.html"));
    EXPECT_TRUE(is_asset_origin("quillmarsh://localhost/index.html?demo=1#x"));
    // A port or a user name is enough to fail, even with the right scheme and host.
    for (const char* other : {"http://localhost/index.html", "http://localhost:8080/", "quillmarsh://other/index.html",
                              "quillmarsh://localhost:1/index.html", "quillmarsh://u@localhost/", "", "about:blank"})
        EXPECT_FALSE(is_asset_origin(other)) << other;
}

}  // namespace
}  // namespace qm
