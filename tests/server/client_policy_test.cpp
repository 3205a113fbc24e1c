/*
 * Checks how a client's version policy is fetched from a server and compared with the program's
 * own version. The fetch tests start a CollectionServer on loopback, set a policy body or queue a
 * fault, then call fetch_client_policy with what base_of and trust_of derive from that server. The
 * result is either a parsed ClientPolicy or an error whose outermost message is compared word for
 * word, so a reworded message has to change here as well. The version order test needs no server
 * and feeds hand-made policies to is_below_minimum and update_required.
 */
#include "server/client_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/server_address.h"
#include "support/collection_server.h"
#include "server/policy_fetch.h"

namespace qm {
namespace {

using test::CollectionServer;
using namespace std::chrono_literals;

// The tests tell kinds of refusal apart by text alone. kFormat stands for a body of the wrong
// shape, while kVersionInvalid and kVersionTooLong are for a well-shaped body whose version text
// is refused.
constexpr const char* kFormat = "服务端版本策略格式无效";
constexpr const char* kVersionInvalid = "服务端版本格式无效";
constexpr const char* kVersionTooLong = "服务端版本字段过长";
// Expected alike for a dropped connection, a timeout and a failed certificate check, so the
// outermost message does not tell these apart. kBadStatus, in contrast, needs an answer that did
// arrive.
constexpr const char* kNoAnswer = "无法连接更新服务，请检查网络后重试";
constexpr const char* kBadStatus = "服务端尚未提供有效版本策略，请稍后重试";
constexpr const char* kTooLarge = "服务端版本策略过大";

Url base_of(const CollectionServer& server) { return normalize_server_url(server.base_url()).value(); }

// Names the server's own authority file. A default HttpTrust lacks it, which NoAnswerInTime uses
// to provoke a certificate failure.
HttpTrust trust_of(const CollectionServer& server) {
    HttpTrust trust;
    trust.ca_file = server.ca_file().string();
    trust.connect_timeout = 5s;
    trust.request_timeout = 10s;
    return trust;
}

Result<ClientPolicy> fetch(const CollectionServer& server) { return fetch_client_policy(base_of(server), trust_of(server)); }

// A policy body of exactly `size` bytes: the valid object padded by a skipped key.
std::string body_of_size(std::size_t size) {
    const std::string head = R"({"minimum_version":"0.9.0","pad":")";
    const std::string tail = R"("})";
    // The size must be at least 36, the 34 bytes of head plus the 2 of tail, because the unsigned
    // subtraction would wrap below that. For 16384 the padding is 16348 bytes.
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// A set policy means the body is accepted and error is not looked at; an empty one means a refusal
// with exactly that error.
struct Answer {
    std::optional<ClientPolicy> policy;
    std::string error;  // the outermost message when refused
};

// An ASSERT in this void helper leaves only the helper, so one failing row does not stop the loop
// over the table. The name tells which row failed.
void expect_answer(const Result<ClientPolicy>& got, const Answer& want, const std::string& name) {
    if (want.policy) {
        ASSERT_TRUE(got.ok()) << name << ": " << got.error().chain();
        EXPECT_EQ(got.value(), *want.policy) << name;
    } else {
        ASSERT_FALSE(got.ok()) << name << ": accepted";
        EXPECT_EQ(got.error().message(), want.error) << name << ": " << got.error().chain();
    }
}

TEST(FetchClientPolicy, ReadsEveryPolicyShape) {
    // 6 + 123 = 129 bytes, one over the limit. The text is otherwise a proper version with build
    // metadata, so only its length can get it refused.
    const std::string v129 = "1.0.0+" + std::string(123, 'a');
    struct Case {
        std::string name;
        std::string body;
        Answer answer;
    };
    // Rows come in contrasting pairs. 16384 bytes pass and 16385 do not, so the limit is
    // inclusive. The unknown key x may repeat, but a repeated known key is refused even with equal
    // values, and a null latest_version counts as its first occurrence.
    const std::vector<Case> cases = {
        {"both versions, texts as sent", R"({"minimum_version":"0.9.0","latest_version":"v1.2.3"})",
         {ClientPolicy{"0.9.0", "v1.2.3"}, ""}},
        {"minimum only", R"({"minimum_version":"v0.9.0"})", {ClientPolicy{"v0.9.0", std::nullopt}, ""}},
        {"latest null, other keys skipped, white space around",
         " \n{\"latest_version\":null,\"x\":[1,{\"y\":2}],\"x\":true,\"minimum_version\":\"1.0.0-beta.1+b7\"}\t\r\n",
         {ClientPolicy{"1.0.0-beta.1+b7", std::nullopt}, ""}},
        {"exactly the byte limit", body_of_size(16384), {ClientPolicy{"0.9.0", std::nullopt}, ""}},
        {"one byte over the limit", body_of_size(16385), {std::nullopt, kTooLarge}},
        {"latest only", R"({"latest_version":"1.0.0"})", {std::nullopt, kFormat}},
        {"keys match exactly", R"({"Minimum_version":"1.0.0"})", {std::nullopt, kFormat}},
        {"minimum twice", R"({"minimum_version":"1.0.0","minimum_version":"1.0.0"})", {std::nullopt, kFormat}},
        {"latest twice", R"({"minimum_version":"1.0.0","latest_version":null,"latest_version":"1.0.0"})",
         {std::nullopt, kFormat}},
        {"minimum a number", R"({"minimum_version":1})", {std::nullopt, kFormat}},
        {"minimum null", R"({"minimum_version":null})", {std::nullopt, kFormat}},
        {"latest a number", R"({"minimum_version":"1.0.0","latest_version":2})", {std::nullopt, kFormat}},
        {"an array of the fields", R"(["1.0.0",null])", {std::nullopt, kFormat}},
        {"a string", R"("1.0.0")", {std::nullopt, kFormat}},
        {"trailing text", R"({"minimum_version":"1.0.0"} x)", {std::nullopt, kFormat}},
        {"a second value", R"({"minimum_version":"1.0.0"}{})", {std::nullopt, kFormat}},
        {"empty body", "", {std::nullopt, kFormat}},
        {"upper-case V", R"({"minimum_version":"V1.0.0"})", {std::nullopt, kVersionInvalid}},
        {"two parts", R"({"minimum_version":"1.0"})", {std::nullopt, kVersionInvalid}},
        {"latest with a leading zero", R"({"minimum_version":"1.0.0","latest_version":"01.0.0"})",
         {std::nullopt, kVersionInvalid}},
        {"minimum over 128 bytes", R"({"minimum_version":")" + v129 + R"("})", {std::nullopt, kVersionTooLong}},
    };
    CollectionServer server;
    for (const Case& c : cases) {
        server.set_client_policy(c.body);
        expect_answer(fetch(server), c.answer, c.name);
    }
}

TEST(FetchClientPolicy, SendsAPlainGetUnderTheBasePath) {
    CollectionServer server(CollectionServer::Options{.path_prefix = "/x/"});
    ASSERT_TRUE(fetch(server).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The server records the path relative to its prefix, so the bare form shows that the request
    // went below /x/.
    EXPECT_EQ(requests[0].path, "api/client-policy");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST(FetchClientPolicy, RefusesEveryStatusOutside2xxWithoutFollowingRedirects) {
    CollectionServer server;
    for (int status : {204, 301, 302, 304, 400, 401, 403, 404, 426, 429, 500, 503}) {
        CollectionServer::Fault fault;
        fault.status = status;
        // The target is the policy address itself, where a followed redirect would find a valid
        // policy once the fault is used up. The fetch would then succeed and the check below would
        // fail.
        fault.headers["Location"] = server.base_url() + "api/client-policy";
        server.inject("GET", "api/client-policy", fault);
        auto got = fetch(server);
        ASSERT_FALSE(got.ok()) << status;
        // 204 is a 2xx answer without a body: a format error, not a status error.
        EXPECT_EQ(got.error().message(), status == 204 ? kFormat : kBadStatus) << status;
    }
    // One request for each of the 12 statuses: neither a redirect nor a retry added another.
    EXPECT_EQ(server.request_count("GET", "api/client-policy"), 12u);

    server.set_client_policy(std::nullopt);  // the server has no policy: 404
    EXPECT_EQ(fetch(server).error().message(), kBadStatus);
}

TEST(FetchClientPolicy, NoAnswerInTime) {
    CollectionServer server;
    const Url base = base_of(server);
    HttpTrust short_wait = trust_of(server);
    // 300 ms against the 5 s delay below leaves no doubt which side gives up first, and keeps the
    // test short.
    short_wait.request_timeout = 300ms;

    CollectionServer::Fault dropped;
    dropped.close_without_answer = true;
    server.inject("GET", "api/client-policy", dropped);
    EXPECT_EQ(fetch(server).error().message(), kNoAnswer);
    // The next fetch must meet the delay, not a remainder of the dropped connection.
    server.clear_faults();

    CollectionServer::Fault slow;
    slow.delay = 5s;
    server.inject("GET", "api/client-policy", slow);
    EXPECT_EQ(fetch_client_policy(base, short_wait).error().message(), kNoAnswer);

    // Not the test authority: the certificate does not verify.
    EXPECT_EQ(fetch_client_policy(base, HttpTrust{}).error().message(), kNoAnswer);

    EXPECT_TRUE(fetch(server).ok());  // every fault used up
}

TEST(FetchClientPolicy, NeverAsksOverPlainHttp) {
    CollectionServer server(CollectionServer::Options{.https = false});
    const Url base = base_of(server);  // a loopback http base normalises
    auto got = fetch_client_policy(base, trust_of(server));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "软件更新需要 HTTPS 服务端地址");
    // The server does speak http here and would have recorded a request, so the empty list shows
    // that the refusal comes before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(PolicyVersionOrder, ComparesTheProgramWithTheMinimum) {
    // The table below holds for 0.9.0 only. A new program version stops the test here, and the
    // rows then need new expectations.
    ASSERT_EQ(program_version_text(), "0.9.0");
    struct Case {
        std::string minimum;
        bool below;
    };
    // One leading v is ignored. 0.8.99 is lower than 0.9.0 because the minor number decides before
    // the patch number. A pre-release sorts before its own release, so 0.9.0 satisfies 0.9.0-beta,
    // yet 1.0.0-alpha is still above 0.9.0.
    for (const Case& c : std::vector<Case>{{"0.9.0", false},
                                           {"v0.9.0", false},
                                           {"0.9.0-beta", false},
                                           {"0.8.99", false},
                                           {"0.9.1", true},
                                           {"v1.0.0", true},
                                           {"1.0.0-alpha", true}}) {
        const ClientPolicy policy{c.minimum, std::nullopt};
        auto below = is_below_minimum(program_version(), policy);
        ASSERT_TRUE(below.ok()) << c.minimum;
        EXPECT_EQ(below.value(), c.below) << c.minimum;
        EXPECT_EQ(update_required(policy), c.below) << c.minimum;
    }
    // The two functions differ on an unreadable minimum: is_below_minimum reports the error, while
    // update_required answers false, so such a policy does not demand an update.
    const ClientPolicy broken{"vv1.0.0", std::nullopt};
    EXPECT_EQ(is_below_minimum(program_version(), broken).error().message(), kVersionInvalid);
    EXPECT_FALSE(update_required(broken));
}

}  // namespace
}  // namespace qm
