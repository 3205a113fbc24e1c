/*
 * Pins down what HttpClient puts on the wire and how it reads answers, using a ScriptedHttpServer
 * that plays back raw bytes. A test queues steps with add, sends a request built by get through
 * make_client, and then looks at the response and at the request text the server kept. The main
 * split is between an error result, when no final status and headers arrived, and a response whose
 * body_state says whether the body was complete, too large or cut short. take_body turns that
 * state into a value or an error. Several tests send a secret bearer value and search the error
 * texts for it.
 */
#include "server/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/temp_file.h"
#include "scripted_http_server.h"
#include "support/closed_port.h"

namespace qm {
namespace {

using test::http_answer;
using test::ScriptedHttpServer;
using namespace std::chrono_literals;

constexpr const char* kSecret = "s3cr3t-bearer-value";

// The system proxy is always switched off, whatever the caller passes, so a proxy set on the
// machine cannot catch the loopback requests.
std::shared_ptr<HttpClient> make_client(HttpClientSettings settings = {}) {
    settings.use_system_proxy = false;
    auto client = HttpClient::create(std::move(settings));
    EXPECT_TRUE(client.ok()) << client.error().chain();
    return std::move(client).value();
}

// Only a starting point: tests that send a body change the method to POST or PUT afterwards. The
// limit applies to the answer's body, not to the request.
HttpRequest get(const std::string& url, std::size_t limit = 1024) {
    HttpRequest request;
    request.url = url;
    request.body_limit = limit;
    return request;
}

TEST(HttpClient, ReadsStatusHeadersAndBody) {
    ScriptedHttpServer server;
    // An interim answer comes first; only the final one counts.
    server.add({"HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n" +
                http_answer(201, {"x-Multi: one", "X-MULTI:  two \t", "X-Folded: first", "\tsecond"}, "hello")});
    auto response = make_client()->send(get(server.base_url() + "path?q=1"));
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body_state, BodyState::complete);
    EXPECT_EQ(response->body, "hello");
    // Names match without regard to case. get gives the first value and get_all gives them in the
    // order sent, with outer blanks trimmed. The line that starts with a tab continues the one
    // before and is joined to it with one space.
    EXPECT_EQ(response->headers.get("X-Multi"), "one");
    EXPECT_EQ(response->headers.get_all("x-multi"), (std::vector<std::string_view>{"one", "two"}));
    EXPECT_EQ(response->headers.get("x-folded"), "first second");
    EXPECT_FALSE(response->headers.get("X-Interim"));
    EXPECT_EQ(response->headers.get("Content-Length"), "5");
    ASSERT_EQ(server.requests().size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the request
    // begins with this text.
    EXPECT_EQ(server.requests()[0].rfind("GET /path?q=1 HTTP/1.1\r\n", 0), 0u) << server.requests()[0];
}

TEST(HttpClient, SendsItsHeadersAndATextBodyWithItsLength) {
    ScriptedHttpServer server;
    server.add({http_answer(200, {}, "")});
    HttpClientSettings settings;
    settings.user_agent = "Quillmarsh/0.9.0";
    HttpRequest request = get(server.base_url() + "api");
    request.method = "POST";
    request.headers = {{"Authorization", std::string("Bearer ") + kSecret, true}, {"Content-Type", "application/json"}};
    request.body = std::string(R"({"a":1})");
    ASSERT_TRUE(make_client(settings)->send(request).ok());

    const std::string received = server.requests().at(0);
    EXPECT_EQ(received.rfind("POST /api HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(received.find("\r\nUser-Agent: Quillmarsh/0.9.0\r\n"), std::string::npos);
    EXPECT_NE(received.find(std::string("\r\nAuthorization: Bearer ") + kSecret + "\r\n"), std::string::npos);
    EXPECT_NE(received.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    // {"a":1} is 7 bytes long, which is also the length cut from the end below.
    EXPECT_NE(received.find("\r\nContent-Length: 7\r\n"), std::string::npos);
    // With an Expect header, a client may hold its body back until an interim answer comes, and
    // this server's script has none.
    EXPECT_EQ(received.find("Expect:"), std::string::npos);
    EXPECT_EQ(received.substr(received.size() - 7), R"({"a":1})");
}

TEST(HttpClient, SendsNoUserAgentOrFormTypeOfItsOwn) {
    ScriptedHttpServer server;
    server.add({http_answer(200, {}, "")});
    HttpRequest request = get(server.base_url());
    request.method = "PUT";
    // A body with no Content-Type given must go out without one; the client does not fill in a
    // form type.
    request.body = std::string("x");
    ASSERT_TRUE(make_client()->send(request).ok());
    const std::string received = server.requests().at(0);
    EXPECT_EQ(received.rfind("PUT / HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(received.find("User-Agent"), std::string::npos);
    EXPECT_EQ(received.find("Content-Type"), std::string::npos);
}

TEST(HttpClient, StreamsAFileBodyOfTheGivenLength) {
    auto file = TempFile::create();
    ASSERT_TRUE(file.ok());
    std::string content(300'000, '\0');
    // A repeating alphabet instead of a single byte helps the comparison notice parts that were
    // lost or swapped.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    // The file is longer than the stated length, so the sender has to stop at 300000 bytes and not
    // at the end of the file. The descriptor is not rewound here, yet the body is expected from
    // the first byte of the file.
    ASSERT_TRUE(file->write_all(content + "trailing bytes not sent").ok());

    ScriptedHttpServer server;
    server.add({http_answer(200, {}, "ok")});
    HttpRequest request = get(server.base_url() + "upload");
    request.method = "POST";
    request.body = FileBody{file->fd(), content.size()};
    auto response = make_client()->send(request);
    ASSERT_TRUE(response.ok()) << response.error().chain();
    EXPECT_EQ(response->body, "ok");
    const std::string received = server.requests().at(0);
    EXPECT_NE(received.find("\r\nContent-Length: 300000\r\n"), std::string::npos);
    // The body starts 4 bytes after the start of the blank line that ends the headers.
    EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), content);
}

TEST(HttpClient, AFileShorterThanItsLengthIsNotSent) {
    auto file = TempFile::create();
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write_all("short").ok());
    ScriptedHttpServer server;
    server.add({http_answer(200, {}, "")});
    HttpRequest request = get(server.base_url());
    request.method = "POST";
    // 5 bytes are there and 100 are promised. Content-Length would already announce 100, so the
    // send must fail instead of passing off a short body as whole.
    request.body = FileBody{file->fd(), 100};
    auto response = make_client()->send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_NE(response.error().chain().find("shorter"), std::string::npos) << response.error().chain();
}

TEST(HttpClient, ReusesOneConnection) {
    ScriptedHttpServer server;
    server.add({http_answer(200, {}, "1")});
    server.add({http_answer(200, {}, "2")});
    // Both sends must go through the same client for the connection to be reused. The answers
    // carry a Content-Length, so the client knows where the first one ends without a close.
    auto client = make_client();
    EXPECT_EQ(client->send(get(server.base_url() + "a"))->body, "1");
    EXPECT_EQ(client->send(get(server.base_url() + "b"))->body, "2");
    EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClient, DoesNotFollowRedirects) {
    ScriptedHttpServer server;
    server.add({http_answer(301, {"Location: /elsewhere"}, "moved")});
    // Bait: a client that follows the redirect would get this answer and leave a second request
    // behind.
    server.add({http_answer(200, {}, "followed")});
    auto response = make_client()->send(get(server.base_url() + "start"));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 301);
    EXPECT_EQ(response->headers.get("location"), "/elsewhere");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, TellsABodyOverTheLimitFromOneCutShort) {
    struct Case {
        std::string name;
        std::string answer;
        std::size_t limit;
        BodyState state;
    };
    const std::string ten(10, 'x');
    // With a limit of 10, ten bytes are complete and eleven too large. The 1 MiB body announces no
    // length, so the limit has to act while reading. The cut cases stay below their limit of 1000:
    // one delivers 10 of 100 bytes, the other a full chunk (a is hexadecimal for 10) but no
    // closing zero chunk.
    const Case cases[] = {
        {"exactly at the limit", http_answer(200, {}, ten), 10, BodyState::complete},
        {"one byte over", http_answer(200, {}, ten + "y"), 10, BodyState::too_large},
        {"far over, no length", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + std::string(1 << 20, 'z'), 100,
         BodyState::too_large},
        {"cut short", "HTTP/1.1 500 X\r\nContent-Length: 100\r\n\r\n" + ten, 1000, BodyState::incomplete},
        {"chunks cut short", "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\na\r\n" + ten, 1000,
         BodyState::incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        // Closing is needed for the cut cases, and it is also the only end mark of a body without
        // a length.
        server.add({c.answer, 0ms, /*close=*/true});
        auto response = make_client()->send(get(server.base_url(), c.limit));
        ASSERT_TRUE(response.ok()) << response.error().chain();
        // The status survives a bad body, so a caller can still act on the 500 of the cut answer.
        EXPECT_EQ(response->status, c.name == "cut short" ? 500 : 200);
        EXPECT_EQ(response->body_state, c.state);
        // A partial body is not handed out; the caller sees an empty one and has to go by
        // body_state.
        if (c.state != BodyState::complete) {
            EXPECT_EQ(response->body, "");
        }
        if (c.state == BodyState::incomplete) {
            EXPECT_FALSE(response->body_failure.empty());
        }
    }
}

TEST(HttpClient, TakeBodyGivesTheCallersTexts) {
    HttpResponse complete;
    // body_state is left untouched, so this also checks that a fresh HttpResponse counts as
    // complete.
    complete.body = "b";
    EXPECT_EQ(take_body(std::move(complete), "incomplete", "large").value(), "b");
    HttpResponse cut;
    cut.body_state = BodyState::incomplete;
    cut.body_failure = "transfer closed";
    auto cut_body = take_body(std::move(cut), "incomplete", "large");
    ASSERT_FALSE(cut_body.ok());
    // The caller's text comes first and body_failure follows as its cause. A body that is too
    // large gives the other text.
    EXPECT_EQ(cut_body.error().chain(), "incomplete: transfer closed");
    HttpResponse large;
    large.body_state = BodyState::too_large;
    EXPECT_EQ(take_body(std::move(large), "incomplete", "large").error().message(), "large");
}

TEST(HttpClient, NoAnswerIsAnError) {
    struct Case {
        std::string name;
        ScriptedHttpServer::Step step;
    };
    // An answer counts only once the final status line and the whole header block are in. A lone
    // status line, headers without the closing blank line or an interim 100 are therefore errors,
    // even where a status was already readable.
    const Case cases[] = {
        {"closed at once", {"", 0ms, true}},
        {"closed after the status line", {"HTTP/1.1 200 OK\r\n", 0ms, true}},
        {"closed inside the headers", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 0ms, true}},
        {"only an interim answer", {"HTTP/1.1 100 Continue\r\n\r\n", 0ms, true}},
        {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n", 0ms, true}},
        {"later than the request timeout", {http_answer(200, {}, "late"), 5s, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.add(c.step);
        HttpClientSettings settings;
        // Short against the 5 s of the last case; the others end sooner because the server closes
        // the connection.
        settings.request_timeout = 300ms;
        auto response = make_client(settings)->send(get(server.base_url()));
        EXPECT_FALSE(response.ok()) << response->status;
    }
}

TEST(HttpClient, ATimeoutInsideTheBodyLeavesTheStatus) {
    ScriptedHttpServer server;
    // The headers are complete, and 3 of 10 bytes follow on a connection that stays open. The
    // timeout alone ends the transfer, and unlike a timeout before the headers it still gives a
    // response.
    server.add({"HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nabc", 0ms, false});
    HttpClientSettings settings;
    settings.request_timeout = 300ms;
    auto response = make_client(settings)->send(get(server.base_url()));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_state, BodyState::incomplete);
}

TEST(HttpClient, AClosedPortIsNoAnswer) {
    auto response = make_client()->send(get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/"));
    EXPECT_FALSE(response.ok());
}

TEST(HttpClient, RefusesOtherSchemesAndBadHeadersWithoutShowingValues) {
    ScriptedHttpServer server;
    auto client = make_client();
    EXPECT_FALSE(client->send(get("ftp://127.0.0.1/")).ok());
    // A file address would read from the local disk with no server involved, so schemes other than
    // those of the web are refused.
    EXPECT_FALSE(client->send(get("file:///etc/passwd")).ok());

    // A line break in the value would start a header line of its own, and a name may not be empty
    // or hold a space. All three carry the secret in the value, so an error text that quotes the
    // header would be caught.
    const HttpHeader bad[] = {
        {"Authorization", std::string("Bearer ") + kSecret + "\r\nX-Injected: 1", true},
        {"Bad Name", kSecret, true},
        {"", kSecret, true},
    };
    for (const auto& header : bad) {
        HttpRequest request = get(server.base_url());
        request.headers = {header};
        auto response = client->send(request);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().chain().find(kSecret), std::string::npos) << response.error().chain();
    }
    // The bad headers were aimed at this server, so the empty list shows that they are refused
    // before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ErrorsNeverCarryHeaderValues) {
    ScriptedHttpServer server;
    // The only step: the first send gets 3 of 10 bytes and fills body_failure, and the second
    // finds the script used up. Both kinds of failure text are searched for the secret.
    server.add({"HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nabc", 0ms, true});
    HttpRequest request = get(server.base_url());
    request.headers = {{"Authorization", std::string("Bearer ") + kSecret, true}};
    auto client = make_client();
    auto cut = client->send(request);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->body_failure.find(kSecret), std::string::npos);
    auto none = client->send(request);  // no step left: closed without an answer
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().chain().find(kSecret), std::string::npos);
}

TEST(HttpHeaderRules, ValuesAndNames) {
    // Tabs and bytes above 0x7f, here a two-byte UTF-8 letter, are allowed in a value. CR, LF, NUL
    // and DEL are not.
    EXPECT_TRUE(is_valid_header_value("Bearer abc\tdef \xc3\xa9"));
    EXPECT_TRUE(is_valid_header_value(""));
    EXPECT_FALSE(is_valid_header_value("a\rb"));
    EXPECT_FALSE(is_valid_header_value("a\nb"));
    // The explicit length 3 keeps the NUL inside the string; without it the text would end at "a"
    // and be valid.
    EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
    EXPECT_FALSE(is_valid_header_value("a\x7f"));
    EXPECT_TRUE(is_valid_header_name("X-Quillmarsh-Owner"));
    // An empty value is fine but an empty name is not. A colon would end the name early, and a
    // space is not allowed in one.
    EXPECT_FALSE(is_valid_header_name(""));
    EXPECT_FALSE(is_valid_header_name("A:B"));
    EXPECT_FALSE(is_valid_header_name("A B"));
}

}  // namespace
}  // namespace qm
