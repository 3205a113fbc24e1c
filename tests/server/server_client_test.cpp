/*
 * Checks the client that talks to the collection server, from the settings it is built from to the
 * identity it fetches. build_server_client() validates address and key, request() adds path and
 * authorization, check_status() maps a status to a user text, and fetch_identity() runs them
 * against a server and hashes the base address with the owner from the response header. Fixture
 * pairs a local test server with a client that trusts its certificate authority. The failure tests
 * compare the exact message and make sure that the key appears nowhere in the error chain.
 */
#include "server/server_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/digest.h"
#include "store/settings.h"
#include "support/closed_port.h"
#include "support/collection_server.h"
#include "support/env_var.h"

namespace qm {
namespace {

using test::CollectionServer;
using namespace std::chrono_literals;

// Distinctive enough that finding it in an error chain can only mean that the key leaked.
constexpr const char* kKey = "qmk-SENSITIVE-key-7f3a9c";
constexpr const char* kConnect = "无法连接服务端，请检查网址和网络";
constexpr const char* kNoOwner = "服务端未返回有效用户标识，请更新服务端";
constexpr const char* kRedirect = "服务端要求重定向，已停止；请填写最终 HTTPS 地址";
constexpr const char* kRejected = "服务端拒绝了记录，请检查服务端版本和输入格式；本机记录已保留";
constexpr const char* kBadKey = "个人采集密钥无效、已重置或账号已停用，请更新本人密钥";
constexpr const char* kUpgrade = "服务端要求升级采集器，请在软件更新中检查并安装新版；本机记录已保留";
constexpr const char* kThrottled = "服务端正在限流，请稍后重试";
constexpr const char* kUnavailable = "服务端暂时无法处理请求，本机记录已保留";

// Starts from the defaults, so only the address and the key differ between cases.
Settings settings_for(const std::string& url, const std::string& key = kKey) {
    Settings settings = default_settings();
    settings.server_url = url;
    settings.collector_token = key;
    return settings;
}

// A server that takes kKey, and a client of it.
struct Fixture {
    // The key is set on the server here and sent by settings_for() by default, so the two agree
    // until a test changes one.
    explicit Fixture(CollectionServer::Options options = {}) : server(options) { server.set_collector_key(kKey); }
    Result<ServerClient> client(HttpTrust trust = {}) {
        // Fills in the test authority only when the caller gave none. Other fields of trust, such
        // as a shortened request timeout, are passed on unchanged.
        if (trust.ca_file.empty()) trust.ca_file = server.ca_file().string();
        return build_server_client(settings_for(server.base_url()), trust);
    }
    // Builds a new client for each call, so settings and environment in force at that moment apply
    // and no connection is carried over from an earlier call.
    Result<std::string> identity(HttpTrust trust = {}) {
        QM_TRY_ASSIGN(const ServerClient c, client(trust));
        return fetch_identity(c);
    }
    CollectionServer server;
};

// The owner has to be given in lower case with hyphens, the form in which the client hashes it;
// the base is the full address with its trailing slash.
std::string expected_identity(const std::string& base, std::string_view owner = CollectionServer::kDefaultOwner) {
    return sha256_hex_parts({base, owner});
}

// A failure whose whole chain is `message` alone or starts with it, and never shows the key.
void expect_failure(const Result<std::string>& result, const std::string& message) {
    // The streamed value() is evaluated only when the assertion fails, which is when the result
    // does hold a value.
    ASSERT_FALSE(result.ok()) << "answered " << result.value();
    EXPECT_EQ(result.error().message(), message) << result.error().chain();
    EXPECT_EQ(result.error().chain().find(kKey), std::string::npos) << result.error().chain();
}

TEST(BuildServerClient, ChecksTheAddressAndTheKey) {
    struct Case {
        std::string name;
        std::string url;
        std::string key;
        std::string error;  // empty: built
    };
    // The limits are tested on both sides: 8192 bytes pass and 8193 do not, '!' and '~' pass while
    // space and DEL do not. The case "the address first" has a bad address and an empty key, and
    // expects the address error, which fixes the order of the two checks.
    const Case cases[] = {
        {"a plain key", "https://example.com", kKey, ""},
        {"8192 bytes", "https://example.com", std::string(8192, '~'), ""},
        {"every printable byte", "https://example.com", "!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", ""},
        {"empty", "https://example.com", "", "请先填写本人账号的采集密钥"},
        {"8193 bytes", "https://example.com", std::string(8193, 'k'), "请先填写本人账号的采集密钥"},
        {"a space", "https://example.com", "qmk key", "采集密钥包含无效字符"},
        {"a tab", "https://example.com", "qmk\tkey", "采集密钥包含无效字符"},
        {"a line break", "https://example.com", "qmk\r\nX-Injected: 1", "采集密钥包含无效字符"},
        {"non-ASCII", "https://example.com", "qmk\xc3\xa9", "采集密钥包含无效字符"},
        {"DEL", "https://example.com", "qmk\x7f", "采集密钥包含无效字符"},
        {"the address first", "http://example.com", "", "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址"},
        {"an invalid address", "not a url", kKey, "服务端地址无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = build_server_client(settings_for(c.url, c.key));
        if (c.error.empty()) {
            ASSERT_TRUE(client.ok()) << client.error().chain();
            EXPECT_EQ(client->auth().name, "Authorization");
            EXPECT_EQ(client->auth().value, "Bearer " + c.key);
            EXPECT_TRUE(client->auth().sensitive);
            // The address was given without a path; the base gets the trailing slash that relative
            // paths are resolved against.
            EXPECT_EQ(client->base().href(), "https://example.com/");
        } else {
            ASSERT_FALSE(client.ok());
            EXPECT_EQ(client.error().message(), c.error);
            // An empty string is found at position 0 of any text, so the search would fail for the
            // empty key without this condition.
            if (!c.key.empty()) {
                EXPECT_EQ(client.error().chain().find(c.key), std::string::npos);
            }
        }
    }
}

TEST(BuildServerClient, ConfiguresTheHttpsClient) {
    auto https = build_server_client(settings_for("https://example.com/x"));
    ASSERT_TRUE(https.ok());
    const HttpClientSettings& s = https->http()->settings();
    EXPECT_EQ(s.connect_timeout, 10s);
    EXPECT_EQ(s.request_timeout, 120s);
    EXPECT_EQ(s.user_agent, "Quillmarsh/0.9.0");
    EXPECT_TRUE(s.use_system_proxy);
    // With no trust argument no certificate file is set; the fixture's clients differ from this on
    // purpose.
    EXPECT_EQ(s.ca_file, "");
    EXPECT_EQ(https->base().href(), "https://example.com/x/");

    auto http = build_server_client(settings_for("http://localhost:8080"));
    ASSERT_TRUE(http.ok());
    // The proxy setting follows the scheme: on for the https address above, off for http, which is
    // accepted here because localhost is a loopback address.
    EXPECT_FALSE(http->http()->settings().use_system_proxy);
}

TEST(ServerClientRequest, ResolvesUnderTheBasePath) {
    auto client = build_server_client(settings_for("https://example.com/x"));
    ASSERT_TRUE(client.ok());
    // The path has no leading slash and lands below /x/, with its query kept as given.
    auto request = client->request("GET", "api/collector/withdrawals?after=0&limit=200");
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->url, "https://example.com/x/api/collector/withdrawals?after=0&limit=200");
    // Exactly one header: a GET without a body carries the authorization and no content type.
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(request->headers[0].value, std::string("Bearer ") + kKey);
}

TEST(CheckStatus, GivesTheTextOfEachStatus) {
    // A null text means that the response passes. The edges of the ranges are included, 199 and
    // 200, 299 and 300, 399 and 400. Client errors without a text of their own, such as 402, 404
    // and 409, share the one for server errors.
    const std::pair<int, const char*> cases[] = {
        {200, nullptr},      {204, nullptr},     {299, nullptr},     {100, kUnavailable}, {199, kUnavailable},
        {300, kRedirect},    {301, kRedirect},   {308, kRedirect},   {399, kRedirect},    {400, kRejected},
        {413, kRejected},    {422, kRejected},   {401, kBadKey},     {403, kBadKey},      {426, kUpgrade},
        {429, kThrottled},   {402, kUnavailable}, {404, kUnavailable}, {409, kUnavailable}, {500, kUnavailable},
        {502, kUnavailable}, {503, kUnavailable}, {599, kUnavailable},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        HttpResponse response;
        response.status = status;
        response.body = "kept";
        auto checked = check_status(std::move(response));
        if (text == nullptr) {
            ASSERT_TRUE(checked.ok());
            // A passing response is handed on whole, so the caller can still read its body.
            EXPECT_EQ(checked->body, "kept");
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error().message(), text);
        }
    }
}

TEST(FetchIdentity, SendsTheIdentityRequest) {
    // The prefix shows that the path is resolved below the base; the server records the path
    // without it.
    Fixture f({.https = true, .path_prefix = "/x/"});
    auto identity = f.identity();
    ASSERT_TRUE(identity.ok()) << identity.error().chain();
    EXPECT_EQ(*identity, expected_identity(f.server.base_url()));

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "api/collector/catalog");
    EXPECT_EQ(r.body, R"({"conversations":[],"projects":[]})");
    // The length is pinned beside the text: 1 + 15 + 1 + 2 for the opening brace and the
    // conversations pair, 1 for the comma, 10 + 1 + 2 for projects and 1 for the closing brace
    // make 34.
    EXPECT_EQ(r.body.size(), 34u);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.header("user-agent"), "Quillmarsh/0.9.0");
    // Without an Expect header the body is sent straight away instead of waiting for an interim
    // 100 answer.
    EXPECT_EQ(r.header("expect"), std::nullopt);
}

TEST(FetchIdentity, AcceptsTheFourUuidFormsAsOneIdentity) {
    // Hyphenated, plain, braced and URN, with upper or mixed case for two of them. They must hash
    // alike, or one user would get a different identity when the server changes its spelling.
    const std::string forms[] = {
        "5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c",
        "5F0C6B2E-8D4A-4C1E-9A3B-2D7E6F1A0B9C",
        "5f0c6b2e8d4a4c1e9a3b2d7e6f1a0b9c",
        "{5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c}",
        "urn:uuid:5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c",
        "URN:UUID:5F0C6B2E-8d4a-4c1e-9a3b-2d7e6f1a0b9c",
    };
    Fixture f;
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        f.server.set_owner_header(form);
        auto identity = f.identity();
        ASSERT_TRUE(identity.ok()) << identity.error().chain();
        EXPECT_EQ(*identity, expected_identity(f.server.base_url(), "5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c"));
    }
}

TEST(FetchIdentity, RefusesAMissingOrMalformedOwner) {
    // Near misses of the accepted forms: nullopt stands for no header at all, then come a blank or
    // a tab for a hyphen, a non-ASCII ending, one digit too many, a brace left open, braces around
    // the plain form, a prefix without "urn:", and a final 'g' that is not a hex digit.
    const std::optional<std::string> owners[] = {
        std::nullopt,
        "",
        "not-a-uuid",
        "5f0c6b2e-8d4a-4c1e-9a3b 2d7e6f1a0b9c",
        "5f0c6b2e-8d4a-4c1e-9a3b\t2d7e6f1a0b9c",
        "5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9\xc3\xa9",
        "5f0c6b2e8d4a4c1e9a3b2d7e6f1a0b9c0",
        "{5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c",
        "{5f0c6b2e8d4a4c1e9a3b2d7e6f1a0b9c}",
        "uuid:5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9c",
        "5f0c6b2e-8d4a-4c1e-9a3b-2d7e6f1a0b9g",
    };
    Fixture f;
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.value_or("(none)"));
        f.server.set_owner_header(owner);
        expect_failure(f.identity(), kNoOwner);
    }
}

// The base is hashed together with the owner, so the same user on two servers is kept apart.
TEST(FetchIdentity, TheSameOwnerBehindTwoBasesGivesTwoIdentities) {
    Fixture root;
    Fixture prefixed({.https = true, .path_prefix = "/x/"});
    auto a = root.identity();
    auto b = prefixed.identity();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*b, expected_identity(prefixed.server.base_url()));
}

TEST(FetchIdentity, ChecksTheStatusBeforeTheOwner) {
    const std::pair<int, const char*> cases[] = {
        {400, kRejected}, {401, kBadKey},     {403, kBadKey},      {404, kUnavailable}, {413, kRejected},
        {422, kRejected}, {426, kUpgrade},    {429, kThrottled},   {500, kUnavailable}, {503, kUnavailable},
    };
    // The server is shared by the cases, so an answer is injected anew before each request.
    Fixture f;
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        // The owner header is there and valid: the status alone decides.
        f.server.inject("POST", "api/collector/catalog",
                        {.status = status,
                         .headers = {{"X-Quillmarsh-Owner", std::string(CollectionServer::kDefaultOwner)}}});
        expect_failure(f.identity(), text);
    }
}

TEST(FetchIdentity, AWrongKeyIsRefusedByTheServer) {
    Fixture f;
    // Replaces the key on the server only; the client still sends kKey and gets the text that
    // check_status() has for 401 and 403.
    f.server.set_collector_key("another-key");
    expect_failure(f.identity(), kBadKey);
}

TEST(FetchIdentity, DoesNotFollowARedirect) {
    Fixture f;
    f.server.inject("POST", "api/collector/catalog",
                    {.status = 301, .headers = {{"Location", f.server.base_url() + "moved/catalog"}}});
    expect_failure(f.identity(), kRedirect);
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "api/collector/catalog");
}

TEST(FetchIdentity, IgnoresTheBody) {
    Fixture f;
    // The body is large and is not JSON, so the identity can come only from the owner header.
    f.server.inject("POST", "api/collector/catalog", {.body = std::string(100'000, 'x')});
    auto identity = f.identity();
    ASSERT_TRUE(identity.ok()) << identity.error().chain();
    EXPECT_EQ(*identity, expected_identity(f.server.base_url()));
}

TEST(FetchIdentity, NoAnswerGivesTheConnectText) {
    {
        SCOPED_TRACE("closed without an answer");
        Fixture f;
        f.server.inject("POST", "api/collector/catalog", {.close_without_answer = true});
        expect_failure(f.identity(), kConnect);
    }
    {
        SCOPED_TRACE("an answer later than the request timeout");
        Fixture f;
        f.server.inject("POST", "api/collector/catalog", {.delay = 3s});
        // The answer comes ten times later than the timeout allows, 3 s against 300 ms, which
        // leaves room for a slow machine.
        expect_failure(f.identity({.request_timeout = 300ms}), kConnect);
    }
    {
        SCOPED_TRACE("a closed port");
        const std::string url = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/";
        auto client = build_server_client(settings_for(url));
        ASSERT_TRUE(client.ok());
        expect_failure(fetch_identity(*client), kConnect);
    }
    {
        SCOPED_TRACE("a certificate of an authority the system does not trust");
        Fixture f;
        // Built without the fixture's client(), so the test authority is not added and the
        // certificate cannot be verified.
        auto client = build_server_client(settings_for(f.server.base_url()));
        ASSERT_TRUE(client.ok());
        expect_failure(fetch_identity(*client), kConnect);
        // The handshake fails before any HTTP is sent, so the authorization header with the key
        // never reaches the server.
        EXPECT_EQ(f.server.request_count("POST", "api/collector/catalog"), 0u);
    }
}

TEST(FetchIdentity, AnHttpBaseUsesNoProxy) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(test::closed_port());
    test::EnvVar http_proxy("http_proxy", proxy.c_str());
    test::EnvVar all_proxy("ALL_PROXY", proxy.c_str());
    test::EnvVar no_proxy("no_proxy", nullptr);
    test::EnvVar no_proxy_upper("NO_PROXY", nullptr);
    Fixture f({.https = false});
    // The proxy address points to a closed port, so success is possible only over a direct
    // connection.
    auto identity = f.identity();
    ASSERT_TRUE(identity.ok()) << identity.error().chain();
    EXPECT_EQ(*identity, expected_identity(f.server.base_url()));
}

TEST(FetchIdentity, AnHttpsBaseGoesThroughTheSystemProxy) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(test::closed_port());
    test::EnvVar https_proxy("https_proxy", proxy.c_str());
    test::EnvVar no_proxy("no_proxy", nullptr);
    test::EnvVar no_proxy_upper("NO_PROXY", nullptr);
    Fixture f;
    // The reverse of the test above: the server is up and its certificate trusted, so the failure
    // must come from the closed proxy port. The count of 0 confirms that the client did not fall
    // back to a direct connection.
    expect_failure(f.identity(), kConnect);
    EXPECT_EQ(f.server.request_count("POST", "api/collector/catalog"), 0u);
}

}  // namespace
}  // namespace qm
