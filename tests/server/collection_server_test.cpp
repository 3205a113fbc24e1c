// The test collection server itself, seen through cpp-httplib's own client.

#include "support/collection_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace qm::test {
namespace {

using nlohmann::json;

// A client that trusts the test authority; `prefix` is the server's base path.
struct Client {
    explicit Client(const CollectionServer& server, bool trust = true) : http("127.0.0.1", server.port()) {
        if (trust) http.set_ca_cert_path(server.ca_file().c_str());
        http.enable_server_certificate_verification(true);
        http.set_connection_timeout(5);
        http.set_read_timeout(30);
    }
    httplib::Headers auth(const std::string& key = std::string(CollectionServer::kDefaultCollectorKey)) {
        return {{"Authorization", "Bearer " + key}};
    }
    httplib::SSLClient http;
};

TEST(CollectionServer, HttpsTrustsOnlyTheTestAuthority) {
    CollectionServer server;
    EXPECT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()) + "/");

    Client trusted(server);
    auto res = trusted.http.Get("/api/client-policy");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);

    Client untrusted(server, false);
    untrusted.http.set_ca_cert_path("/nonexistent-ca.pem");
    auto refused = untrusted.http.Get("/api/client-policy");
    EXPECT_FALSE(refused);
}

TEST(CollectionServer, IdentityUnderPrefixAnswersOwnerAndChecksKey) {
    CollectionServer server(CollectionServer::Options{.path_prefix = "/x/"});
    EXPECT_TRUE(server.base_url().ends_with("/x/"));
    Client client(server);
    const std::string body = R"({"conversations":[],"projects":[]})";

    auto res = client.http.Post("/x/api/collector/catalog", client.auth(), body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("X-Quillmarsh-Owner"), CollectionServer::kDefaultOwner);

    auto wrong = client.http.Post("/x/api/collector/catalog", client.auth("other"), body, "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);

    auto outside = client.http.Post("/api/collector/catalog", client.auth(), body, "application/json");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);

    server.set_owner_header(std::nullopt);
    auto absent = client.http.Post("/x/api/collector/catalog", client.auth(), body, "application/json");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_header("X-Quillmarsh-Owner"));

    EXPECT_EQ(server.request_count("POST", "api/collector/catalog"), 3u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer qmk_test_key");
    EXPECT_EQ(requests[2].path, "/api/collector/catalog");
}

TEST(CollectionServer, WithdrawalPagesMoveForward) {
    CollectionServer server;
    server.set_withdrawal_page_size(2);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(server.add_withdrawal("id" + std::to_string(i), "fp"), i);
    Client client(server);

    auto page = [&](const std::string& query) {
        auto res = client.http.Get(("/api/collector/withdrawals?" + query).c_str(), client.auth());
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body) : json();
    };
    EXPECT_EQ(page("after=0&limit=200"),
              json::parse(R"({"items":[{"id":"id1","fingerprint":"fp","seq":1},{"id":"id2","fingerprint":"fp","seq":2}],
                              "next_after":2,"has_more":true})"));
    EXPECT_EQ(page("after=2&limit=200"),
              json::parse(R"({"items":[{"id":"id3","fingerprint":"fp","seq":3}],"next_after":3,"has_more":false})"));
    EXPECT_EQ(page("after=3&limit=200"), json::parse(R"({"items":[],"next_after":3,"has_more":false})"));
    EXPECT_EQ(server.requests().back().query, "after=3&limit=200");

    server.set_withdrawals_offered(false);
    auto gone = client.http.Get("/api/collector/withdrawals?after=0&limit=200", client.auth());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

TEST(CollectionServer, InjectedFaults) {
    CollectionServer server;
    Client client(server);
    const std::string path = "api/client-policy";

    server.inject("GET", path, {.status = 301, .headers = {{"Location", "https://elsewhere.example/"}}});
    auto moved = client.http.Get("/api/client-policy");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), "https://elsewhere.example/");

    // A delay longer than the client waits: the client gives up, and the server's end does not
    // wait for the delay to run out.
    server.inject("GET", path, {.delay = std::chrono::seconds(30)});
    Client impatient(server);
    impatient.http.set_read_timeout(std::chrono::milliseconds(200));
    auto late = impatient.http.Get("/api/client-policy");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), httplib::Error::Read);

    server.inject("GET", path, {.close_without_answer = true});
    auto dropped = client.http.Get("/api/client-policy");
    EXPECT_FALSE(dropped);

    const std::string big(16385, 'x');
    server.inject("GET", path, {.body = big, .times = 2});
    for (int i = 0; i < 2; ++i) {
        auto oversized = client.http.Get("/api/client-policy");
        ASSERT_TRUE(oversized);
        EXPECT_EQ(oversized->body, big);
    }
    auto normal = client.http.Get("/api/client-policy");
    ASSERT_TRUE(normal);
    EXPECT_EQ(json::parse(normal->body)["minimum_version"], "0.1.0");
    EXPECT_EQ(server.request_count("GET", path), 6u);
}

}  // namespace
}  // namespace qm::test
