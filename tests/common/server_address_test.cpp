#include "common/server_address.h"

#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"

namespace qm {
namespace {

constexpr const char* kTooLong = "服务端地址过长";
constexpr const char* kInvalid = "服务端地址无效";
constexpr const char* kCredentials = "服务端地址不能包含账号、密码、查询参数或片段";
constexpr const char* kHttps = "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址";

struct AddressCase {
    std::string address;
    std::string base;   // the normalised base, when accepted
    std::string error;  // the message, when refused
};

TEST(NormalizeServerUrl, AcceptsAndRefusesAddresses) {
    const AddressCase cases[] = {
        {" \t https://EXAMPLE.com \n", "https://example.com/", ""},
        {"\xe3\x80\x80https://example.com\xc2\xa0", "https://example.com/", ""},
        {"https://example.com:443", "https://example.com/", ""},
        {"https://example.com:8443/x", "https://example.com:8443/x/", ""},
        {"https://example.com/x/", "https://example.com/x/", ""},
        {"https://example.com/a/../b/./c", "https://example.com/b/c/", ""},
        {"https://@example.com/", "https://example.com/", ""},
        {"https://:@example.com/", "https://example.com/", ""},
        {"https://M\xc3\x9cNCHEN.de", "https://xn--mnchen-3ya.de/", ""},
        {"http://LOCALHOST:8080/app", "http://localhost:8080/app/", ""},
        {"http://127.0.0.1", "http://127.0.0.1/", ""},
        {"http://[::1]:3000", "http://[::1]:3000/", ""},
        {"http://[0:0::1]/", "http://[::1]/", ""},
        {"http://0x7f.1/", "http://127.0.0.1/", ""},
        {"http://localhost:80/", "http://localhost/", ""},

        {"", "", kInvalid},
        {"   ", "", kInvalid},
        {"example.com", "", kInvalid},
        {"https://exa mple.com/", "", kInvalid},
        {"https://example.com:99999/", "", kInvalid},
        {"https://[::1/", "", kInvalid},
        {"https://", "", kInvalid},

        {"https://user@example.com/", "", kCredentials},
        {"https://:secret@example.com/", "", kCredentials},
        {"https://user:secret@example.com/", "", kCredentials},
        {"https://example.com/?", "", kCredentials},
        {"https://example.com/#", "", kCredentials},
        {"https://example.com/?a=1", "", kCredentials},
        {"https://example.com/#top", "", kCredentials},
        {"http://user@127.0.0.2/", "", kCredentials},

        {"http://example.com/", "", kHttps},
        {"http://localhost./", "", kHttps},
        {"http://127.0.0.2/", "", kHttps},
        {"http://127.1.0.1/", "", kHttps},
        {"http://[::2]/", "", kHttps},
        {"http://[::ffff:127.0.0.1]/", "", kHttps},
        {"http://192.168.1.10/", "", kHttps},
        {"http://10.0.0.1:8080/", "", kHttps},
        {"ftp://example.com/", "", kHttps},
        {"file:///srv/server/", "", kHttps},
        {"file://localhost/srv/", "", kHttps},
        {"wss://example.com/", "", kHttps},
        {"mailto:someone@example.com", "", kHttps},
        {"sc://example.com/", "", kHttps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto got = normalize_server_url(c.address);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got->href(), c.base);
        } else {
            ASSERT_FALSE(got.ok()) << got->href();
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

TEST(NormalizeServerUrl, LengthLimitCountsBytesBeforeTrimming) {
    const std::string address = "https://example.com/";
    const std::string at_limit = address + std::string(4096 - address.size(), ' ');
    ASSERT_TRUE(normalize_server_url(at_limit).ok());
    const auto over = normalize_server_url(at_limit + " ");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), kTooLong);

    // Within the limit as typed, beyond it once its path is percent-encoded: refused as well, so
    // that every base this gives normalises again.
    const std::string encoded = address + std::string(2000, '{') + "/";
    ASSERT_LE(encoded.size(), 4096u);
    const auto grown = normalize_server_url(encoded);
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error().message(), kTooLong);
}

TEST(NormalizeServerUrl, InvalidAddressKeepsTheParserReason) {
    const auto got = normalize_server_url("https://example.com:70000/");
    ASSERT_FALSE(got.ok());
    ASSERT_NE(got.error().inner(), nullptr);
    EXPECT_EQ(got.error().inner()->message(), "port number out of range");
}

TEST(LoopbackHost, OnlyTheThreeExactHosts) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost/", true},    {"http://127.0.0.1/", true},    {"http://[::1]/", true},
        {"http://localhost./", false},  {"http://127.0.0.2/", false},   {"http://[::2]/", false},
        {"http://localhost.x/", false}, {"http://sub.localhost/", false}, {"file://localhost/x", false},
    };
    for (const auto& [address, loopback] : cases) {
        SCOPED_TRACE(address);
        const auto url = parse_url(address);
        ASSERT_TRUE(url.ok());
        EXPECT_EQ(is_loopback_host(*url), loopback);
    }
}

TEST(ResolveEndpoint, KeepsTheBasePathPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com", "https://example.com/api/collector/catalog"},
        {"https://example.com/x", "https://example.com/x/api/collector/catalog"},
        {"https://example.com/x/y/", "https://example.com/x/y/api/collector/catalog"},
        {"http://[::1]:8080/base", "http://[::1]:8080/base/api/collector/catalog"},
    };
    for (const auto& [address, endpoint] : cases) {
        SCOPED_TRACE(address);
        const auto base = normalize_server_url(address);
        ASSERT_TRUE(base.ok());
        const auto got = resolve_endpoint(*base, "api/collector/catalog");
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->href(), endpoint);
    }
    const auto base = normalize_server_url("https://example.com/x");
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(resolve_endpoint(*base, "api/collector/catalog")->path(), "/x/api/collector/catalog");
    EXPECT_EQ(resolve_endpoint(*base, "api/client-policy")->href(), "https://example.com/x/api/client-policy");
}

TEST(ResolveEndpoint, FailureCarriesTheParserMessage) {
    const auto base = normalize_server_url("https://example.com/");
    ASSERT_TRUE(base.ok());
    const auto got = resolve_endpoint(*base, "//bad host/");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "invalid domain character");
}

TEST(TargetBinding, DigestOfBaseAndKey) {
    const auto binding = target_binding_for("  https://Example.com  ", "key-1");
    ASSERT_TRUE(binding.ok());
    EXPECT_EQ(*binding, sha256_hex_parts({"https://example.com/", "key-1"}));
    // The same server written differently binds the same.
    EXPECT_EQ(*target_binding_for("https://example.com:443/", "key-1"), *binding);
    EXPECT_NE(*target_binding_for("https://example.com/", "key-2"), *binding);
    EXPECT_NE(*target_binding_for("https://example.com/x", "key-1"), *binding);

    const auto refused = target_binding_for("http://example.com/", "key-1");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), kHttps);
}

TEST(ServerIdentity, DependsOnBaseAndOwnerOnly) {
    const std::string owner = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    const auto a = normalize_server_url("https://a.example/");
    const auto b = normalize_server_url("https://b.example/");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(server_identity_digest(*a, owner), sha256_hex_parts({"https://a.example/", owner}));
    EXPECT_NE(server_identity_digest(*a, owner), server_identity_digest(*b, owner));
    EXPECT_NE(server_identity_digest(*a, owner),
              server_identity_digest(*a, "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8fa"));
}

}  // namespace
}  // namespace qm
