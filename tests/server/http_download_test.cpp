/*
 * Runs download() against a loopback server that sends scripted bytes, and calls
 * announced_length() directly. run() does the shared work: it queues one answer, sends one request
 * with a body limit, and returns the result together with what the callback saw. The tests then
 * hold the body, status and body state against the bytes reported, for answers that are whole, cut
 * short, too large or errors, and for a callback that throws.
 */
#include "server/http_download.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/scripted_http_server.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::http_answer;
using test::ScriptedHttpServer;

// Repeating the header gives nullopt even when both values agree, and so does a run of digits too
// large for 64 bits.
TEST(AnnouncedLength, OnlyOnePlainDecimalNumberCounts) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::uint64_t>>> cases = {
        {{"10"}, 10},        {{"0"}, 0},     {{}, std::nullopt},      {{""}, std::nullopt},
        {{"-1"}, std::nullopt}, {{"1e3"}, std::nullopt}, {{"10", "10"}, std::nullopt},
        {{"99999999999999999999999"}, std::nullopt},
    };
    for (const auto& [values, expected] : cases) {
        HttpHeaders headers;
        for (const auto& v : values) headers.add("content-length", v);
        EXPECT_EQ(announced_length(headers), expected) << testing::PrintToString(values);
    }
}

struct Downloaded {
    Result<HttpResponse> response;
    std::uint64_t reported = 0;
    std::vector<std::optional<std::uint64_t>> announced;
};

Downloaded run(const std::string& answer, std::size_t limit, bool throw_in_callback = false) {
    ScriptedHttpServer server;
    // Closing after the answer is what ends a body sent without Content-Length, and what cuts
    // short one that announced more.
    server.add({answer, 0ms, /*close=*/true});
    HttpClientSettings settings;
    // A proxy configured on the machine could otherwise catch the loopback request.
    settings.use_system_proxy = false;
    auto client = HttpClient::create(settings).value();
    HttpRequest request;
    request.url = server.base_url();
    request.body_limit = limit;
    std::uint64_t reported = 0;
    std::vector<std::optional<std::uint64_t>> announced;
    auto response = download(*client, request, [&](std::size_t piece, std::optional<std::uint64_t> total) {
        if (throw_in_callback) throw std::runtime_error("callback failed");
        reported += piece;
        announced.push_back(total);
    });
    return {std::move(response), reported, std::move(announced)};
}

TEST(HttpDownload, ReportsThePiecesOfASuccessfulAnswerAndStopsBeyondWhatWasAnnounced) {
    const std::string body(100'000, 'b');
    {
        Downloaded d = run(http_answer(200, {}, body), 1 << 20);
        ASSERT_TRUE(d.response.ok()) << d.response.error().chain();
        EXPECT_EQ(d.response->body, body);
        EXPECT_EQ(d.reported, body.size());
        for (const auto& total : d.announced) EXPECT_EQ(total, body.size());
    }
    struct Case {
        const char* name;
        std::string answer;
        std::size_t limit;
        int status;
        BodyState state;
        std::uint64_t reported;
    };
    const std::vector<Case> cases = {
        {"announced above the limit", http_answer(200, {}, body), 50'000, 200, BodyState::too_large, 0},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body, 1 << 20, 200,
         BodyState::incomplete, body.size()},
        {"unannounced beyond the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, 1000, 200,
         BodyState::too_large, 0},
        {"error answers report nothing", http_answer(404, {}, body), 1 << 20, 404, BodyState::complete, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Downloaded d = run(c.answer, c.limit);
        ASSERT_TRUE(d.response.ok()) << d.response.error().chain();
        EXPECT_EQ(d.response->status, c.status);
        EXPECT_EQ(d.response->body_state, c.state);
        // This is an upper bound, because the pieces depend on how the bytes arrive. Where the
        // case says 0, the minimum is 0 and not one byte may reach the callback; the cut short
        // case allows min(100000, 1048576) = 100000.
        EXPECT_LE(d.reported, std::min<std::uint64_t>(c.reported, c.limit));
        if (c.state == BodyState::incomplete) {
            EXPECT_GT(d.reported, 0u);
        }
    }
}

TEST(HttpDownload, ACallbackThatThrowsEndsTheDownloadWithAnError) {
    // The exception has to come back as an error in the Result; if it escaped download(), run()
    // would never return a Downloaded.
    Downloaded d = run(http_answer(200, {}, std::string(10'000, 'b')), 1 << 20, /*throw_in_callback=*/true);
    ASSERT_FALSE(d.response.ok());
}

}  // namespace
}  // namespace qm
