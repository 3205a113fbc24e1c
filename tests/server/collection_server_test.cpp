// The test collection server itself, seen through cpp-httplib's own client.

#include "support/collection_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

namespace qm::test {
namespace {

using nlohmann::json;

// A client of the server that trusts the test authority, or only the system's.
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

    // Verification stays on without the test authority, so the handshake fails and there is no
    // response at all, not one with an error status.
    Client untrusted(server, false);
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

    // The right key does not help outside the prefix: the path is unknown there, hence 404 and not
    // 401.
    auto outside = client.http.Post("/api/collector/catalog", client.auth(), body, "application/json");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);

    server.set_owner_header(std::nullopt);
    auto absent = client.http.Post("/x/api/collector/catalog", client.auth(), body, "application/json");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_header("X-Quillmarsh-Owner"));

    // Four requests arrived but three count. The one with the wrong key is included; the one
    // outside the prefix is recorded under its full path with a leading slash, as requests[2]
    // shows.
    EXPECT_EQ(server.request_count("POST", "api/collector/catalog"), 3u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer qmk_test_key");
    EXPECT_EQ(requests[2].path, "/api/collector/catalog");
}

TEST(CollectionServer, WithdrawalPagesMoveForward) {
    CollectionServer server;
    // The server's own page size wins over the larger limit of 200 in the queries, so three
    // withdrawals need two pages.
    server.set_withdrawal_page_size(2);
    // Sequence numbers start at 1 and rise by one, which the after values below rely on.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(server.add_withdrawal("id" + std::to_string(i), "fp"), i);
    Client client(server);

    // The lambda returns a value, so it cannot use ASSERT. On failure it gives a null json, which
    // equals none of the expected pages.
    auto page = [&](const std::string& query) {
        auto res = client.http.Get(("/api/collector/withdrawals?" + query).c_str(), client.auth());
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body) : json();
    };
    // after is exclusive. after=0 gives 1 and 2 with next_after 2, and after=2 gives 3 with
    // nothing more. At the end, after=3 gives an empty page that repeats 3, so a client that
    // stores next_after does not fall back to the start.
    EXPECT_EQ(page("after=0&limit=200"),
              json::parse(R"({"items":[{"id":"id1","fingerprint":"fp","seq":1},{"id":"id2","fingerprint":"fp","seq":2}],
                              "next_after":2,"has_more":true})"));
    EXPECT_EQ(page("after=2&limit=200"),
              json::parse(R"({"items":[{"id":"id3","fingerprint":"fp","seq":3}],"next_after":3,"has_more":false})"));
    EXPECT_EQ(page("after=3&limit=200"), json::parse(R"({"items":[],"next_after":3,"has_more":false})"));
    EXPECT_EQ(server.requests().back().query, "after=3&limit=200");

    // Switching the list off answers 404 even with a valid key and stored withdrawals.
    server.set_withdrawals_offered(false);
    auto gone = client.http.Get("/api/collector/withdrawals?after=0&limit=200", client.auth());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

TEST(CollectionServer, InjectedFaults) {
    CollectionServer server;
    Client client(server);
    const std::string path = "api/client-policy";

    // A fault applies to one method and path and, unless times says otherwise, to one request.
    // httplib does not follow redirects by default, so the 301 itself arrives.
    server.inject("GET", path, {.status = 301, .headers = {{"Location", "https://elsewhere.example/"}}});
    auto moved = client.http.Get("/api/client-policy");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), "https://elsewhere.example/");

    // A delay longer than the client waits: the client gives up, and the server's end does not
    // wait for the delay to run out.
    server.inject("GET", path, {.delay = std::chrono::seconds(30)});
    // A separate client keeps the short timeout and the abandoned connection away from the one
    // used by the later steps.
    Client impatient(server);
    impatient.http.set_read_timeout(std::chrono::milliseconds(200));
    auto late = impatient.http.Get("/api/client-policy");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), httplib::Error::Read);

    server.inject("GET", path, {.close_without_answer = true});
    auto dropped = client.http.Get("/api/client-policy");
    EXPECT_FALSE(dropped);

    // One byte more than the policy fetch accepts. The test server itself sets no such limit and
    // must deliver the body whole.
    const std::string big(16385, 'x');
    server.inject("GET", path, {.body = big, .times = 2});
    for (int i = 0; i < 2; ++i) {
        auto oversized = client.http.Get("/api/client-policy");
        ASSERT_TRUE(oversized);
        EXPECT_EQ(oversized->body, big);
    }
    // With both uses spent, the server goes back to its default policy.
    auto normal = client.http.Get("/api/client-policy");
    ASSERT_TRUE(normal);
    EXPECT_EQ(json::parse(normal->body)["minimum_version"], "0.1.0");
    // Faulted requests count too: redirect, delay, drop, two oversized and one normal make 6.
    EXPECT_EQ(server.request_count("GET", path), 6u);
}

// Past its cap the server answers 503 to everything and handles nothing.
TEST(CollectionServer, ARequestCapEndsEveryAnswerAfterIt) {
    CollectionServer server;
    Client client(server);
    const std::string body = R"({"id":"p1","fingerprint":"f1"})";
    server.inject("GET", "api/client-policy", {.status = 404, .times = 2});
    server.set_request_cap(2);
    auto first = client.http.Get("/api/client-policy");
    auto stored = client.http.Post("/api/collector/prompts", client.auth(), body, "application/json");
    ASSERT_TRUE(first && stored);
    EXPECT_EQ(first->status, 404);
    EXPECT_EQ(stored->status, 200);
    for (const char* path : {"/api/client-policy", "/outside"}) {
        auto capped = client.http.Get(path);
        ASSERT_TRUE(capped);
        EXPECT_EQ(capped->status, 503) << path;
    }
    auto refused = client.http.Post("/api/collector/prompts", client.auth(), R"({"id":"p2","fingerprint":"f2"})",
                                    "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(server.prompt_bodies(), std::vector<std::string>{body});
    EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

TEST(CollectionServer, PromptUploadsRecogniseRepeatsAndWithdrawals) {
    CollectionServer server;
    Client client(server);
    // Returns the parsed answer, or a null json when none came. The content is derived from the
    // id, so the stored text can be checked later.
    auto upload = [&](const std::string& id, const std::string& fingerprint) {
        const std::string body = json{{"id", id}, {"fingerprint", fingerprint}, {"content", "text of " + id}}.dump();
        auto res = client.http.Post("/api/collector/prompts", client.auth(), body, "application/json");
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body) : json();
    };

    EXPECT_EQ(upload("p1", "f1"), json::parse(R"({"accepted":true})"));
    EXPECT_EQ(upload("p1", "f1"), json::parse(R"({"accepted":false,"duplicate":true})"));
    server.add_withdrawal("p2", "f2");
    server.mark_withdrawn_fingerprint("f3");
    // Either mark is enough. p2 is withdrawn by id although its fingerprint differs, and p3 by
    // fingerprint although its id was not named. Both answers say accepted, yet neither prompt is
    // stored.
    EXPECT_EQ(upload("p2", "other"), json::parse(R"({"accepted":true,"withdrawn":true})"));
    EXPECT_EQ(upload("p3", "f3"), json::parse(R"({"accepted":true,"withdrawn":true})"));

    // Stored, yet the answer never arrives: the retry with the same id is a duplicate.
    server.inject("POST", "api/collector/prompts", {.close_without_answer = true, .handle_first = true});
    Client fresh(server);
    auto lost = fresh.http.Post("/api/collector/prompts", fresh.auth(), json{{"id", "p5"}}.dump(), "application/json");
    EXPECT_FALSE(lost);
    EXPECT_EQ(upload("p5", ""), json::parse(R"({"accepted":false,"duplicate":true})"));

    // Only p1 and p5 are stored, once each. prompt_bodies keeps all six uploads, with p1 and p5
    // twice and the withdrawn p2 and p3 once.
    const auto stored = server.stored_prompts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, "p1");
    EXPECT_EQ(stored[0].content, "text of p1");
    EXPECT_EQ(stored[1].id, "p5");
    EXPECT_EQ(server.prompt_bodies().size(), 6u);

    auto batch = client.http.Post("/api/collector/metadata", client.auth(),
                                  R"({"items":[{"fingerprint":"f1","id":"p1","tracking_kind":"project"}]})",
                                  "application/json");
    ASSERT_TRUE(batch);
    // updated is the number of items in the batch, here 1. The expected value is one batch holding
    // one item.
    EXPECT_EQ(json::parse(batch->body), json::parse(R"({"ok":true,"updated":1})"));
    EXPECT_EQ(server.metadata_batches(),
              (std::vector<std::vector<CollectionServer::MetadataItem>>{{{"f1", "p1", "project"}}}));
}

TEST(CollectionServer, PolicyReleaseAndPackagesTakeNoKey) {
    CollectionServer server;
    Client client(server);
    const std::string release_path = "/api/updates/linux/x86_64/0.9.0";

    // None of the requests in this test carries an Authorization header. Without a release the
    // answer is 204, which says that there is nothing to offer, not that the path is unknown.
    auto none = client.http.Get(release_path.c_str());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 204);
    server.set_release(R"({"version":"1.0.0"})");
    auto offered = client.http.Get(release_path.c_str());
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->body, R"({"version":"1.0.0"})");
    // The release set above is offered on the linux path only.
    auto windows = client.http.Get("/api/updates/windows/x86_64/0.9.0");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->status, 404);

    server.set_client_policy(std::nullopt);
    auto no_policy = client.http.Get("/api/client-policy");
    ASSERT_TRUE(no_policy);
    EXPECT_EQ(no_policy->status, 404);

    // Both packages hold the same bytes and differ only in how their length is told. Passing false
    // leaves out Content-Length, so a downloader can be tried against a body whose size is not
    // known in advance.
    const std::string bytes(100000, '\x7f');
    server.put_package("downloads/updates/with-length", bytes);
    server.put_package("downloads/updates/chunked", bytes, false);
    auto sized = client.http.Get("/downloads/updates/with-length");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->body, bytes);
    EXPECT_EQ(sized->get_header_value("Content-Length"), "100000");
    auto chunked = client.http.Get("/downloads/updates/chunked");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, bytes);
    EXPECT_FALSE(chunked->has_header("Content-Length"));
    auto missing = client.http.Get("/downloads/updates/absent");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(CollectionServer, PlainHttp) {
    CollectionServer server(CollectionServer::Options{.https = false});
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
    // The SSLClient used elsewhere would open with a TLS handshake, which a plain http server
    // cannot answer.
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get("/api/client-policy");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace qm::test
