/*
 * Checks parse_url through the accessors, the error texts and the rebuilt href(). Each test
 * asserts ok() before it reads a value, since a failed ASSERT ends the test there. The tests share
 * no state.
 */
#include "common/url.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Url, TellsAnAbsentQueryOrFragmentFromAnEmptyOne) {
    const auto bare = parse_url("https://example.com/");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->query().has_value());
    EXPECT_FALSE(bare->fragment().has_value());

    // A lone ? or # yields a component that is present but empty. search() is empty even though
    // the query is present, so has_value() on query() is what tells the two cases apart.
    const auto empty = parse_url("https://example.com/?#");
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->query().has_value());
    ASSERT_TRUE(empty->fragment().has_value());
    EXPECT_EQ(*empty->query(), "");
    EXPECT_EQ(*empty->fragment(), "");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->href(), "https://example.com/?#");
}

TEST(Url, ComponentsOfAFullAddress) {
    const auto url = parse_url("HTTPS://u%20s:p@[2001:DB8::1]:8443/a/b?x=1#top");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "u%20s");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->host(), "[2001:db8::1]");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());

    const auto opaque = parse_url("mailto:x");
    ASSERT_TRUE(opaque.ok());
    EXPECT_FALSE(opaque->host().has_value());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->path(), "x");
}

TEST(Url, FailureMessages) {
    // The bytes \xc2\xad are a soft hyphen, which host mapping drops, leaving an empty host. 65536
    // is one above the largest port. A space in the host gives another message under sc than under
    // http.
    const std::pair<const char*, const char*> cases[] = {
        {"x", "relative URL without a base"},
        {"http://a b/", "invalid domain character"},
        {"http://\xc2\xad/", "empty host"},
        {"http://user@/", "empty host"},
        {"http:///", "empty host"},
        {"http://xn--a/", "invalid international domain name"},
        {"http://a:8x/", "invalid port number"},
        {"http://a:65536/", "port number out of range"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"sc://a b/", "invalid host character"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        const auto url = parse_url(input);
        // The streamed href() is evaluated only when the assertion fails, which is when url does
        // hold a value.
        ASSERT_FALSE(url.ok()) << url->href();
        EXPECT_EQ(url.error().message(), message);
    }
}

TEST(Url, IllFormedUtf8CountsAsReplacementCharacter) {
    // The stray \xff and the cut-off \xc3 give one U+FFFD each, while the three bytes of the
    // encoded surrogate are replaced one by one. Each shows up in href() as %EF%BF%BD.
    const auto url = parse_url("http://a/\xff?\xc3#\xed\xa0\x80");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->href(), "http://a/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(Url, AppendPathSegmentOnlyTouchesListPaths) {
    auto url = parse_url("https://example.com/x");
    ASSERT_TRUE(url.ok());
    // An empty segment adds just a trailing slash.
    url->append_path_segment("");
    EXPECT_EQ(url->href(), "https://example.com/x/");

    auto opaque = parse_url("mailto:x");
    ASSERT_TRUE(opaque.ok());
    opaque->append_path_segment("");
    EXPECT_EQ(opaque->href(), "mailto:x");
}

}  // namespace
}  // namespace qm
