#include "service/upload_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "common/server_address.h"
#include "common/uuid.h"
#include "service/minimum_version.h"
#include "store/store.h"
#include "support/sync_fixture.h"
#include "server/policy_cache.h"

namespace qm {
namespace {

using nlohmann::ordered_json;
using test::at_ms;
using test::CollectionServer;
using test::kHourMs;
using test::kNowMs;
using Fault = CollectionServer::Fault;

// Written without a leading slash, the form in which the test server matches faults, counts
// requests and reports request paths.
constexpr const char* kPrompts = "api/collector/prompts";

class UploadRun : public test::SyncFixture {
protected:
    // The clock is fixed at kNowMs, so prompt ages and the start time of a run do not depend on
    // when the test runs.
    Result<std::vector<qm::Run>> upload() { return run_upload(service, at_ms(kNowMs), trust); }
    // One run, or a test failure.
    qm::Run upload_one() {
        auto runs = upload();
        EXPECT_TRUE(runs.ok()) << runs.error().chain();
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // Run. The failure is recorded here and an empty Run goes back, so the caller's own checks
        // still execute.
        if (!runs.ok() || runs->size() != 1) {
            ADD_FAILURE() << "expected one run";
            return {};
        }
        return runs->front();
    }
    // Three pending prompts of the project, oldest first: p1, p2, p3.
    void three_prompts() {
        // With the factor 4 - i, p1 is three hours old, p2 two and p3 one. The index order is
        // therefore also the time order in which they should be sent.
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            archive.add_prompt("p" + n, "f" + n, project, "session-" + n, kNowMs - (4 - i) * kHourMs, "text " + n);
        }
    }
    // The `id` of every upload body that reached the server, retries included.
    std::vector<std::string> sent_ids() const {
        std::vector<std::string> ids;
        for (const std::string& body : server.prompt_bodies()) ids.push_back(ordered_json::parse(body).at("id"));
        return ids;
    }
    // Unlike sent_ids, this lists what the server kept. A resend of a known id shows up in the
    // sent list but must not add an entry here.
    std::vector<std::string> stored_ids() const {
        std::vector<std::string> ids;
        for (const auto& p : server.stored_prompts()) ids.push_back(p.id);
        return ids;
    }
    // Rows come back as one string with semicolons between rows and bars between columns, so an
    // empty table gives an empty string.
    std::string receipts() { return archive.rows("SELECT id FROM server_receipts ORDER BY id"); }
    std::string runs() { return archive.rows("SELECT status,count,message FROM runs ORDER BY rowid"); }
    // Builds the cached form of a policy, which ties a minimum version to one server address. The
    // same text can be put into the service or the archive.
    std::string cache_text(std::string_view minimum, const std::string& base) {
        return cached_policy_text(CachedPolicy{base, ClientPolicy{std::string(minimum), std::nullopt}}).value();
    }

    // Kept as a member so that a test can change it, for example shorten the request timeout,
    // before it calls upload.
    SyncOptions trust = options();
};

TEST_F(UploadRun, SendsEachPendingPromptOnceOldestFirstAndRecordsTheRun) {
    // Prompts read from a real session file; the newest one carries every kind of character JSON escapes.
    const std::string tricky = "quote \" backslash \\ tab \t newline \n bell \x07 中文 é 😀";
    test::SessionFile file = session({{"first prompt", ts(-3)}, {tricky, ts(-2)}, {"third prompt", ts(-1)}});
    // The address as typed: the run records it so, the requests go to its normal form.
    settings().server_url = server.base_url().substr(0, server.base_url().size() - 1);
    save();

    const qm::Run run = upload_one();
    EXPECT_EQ(run.status, "uploaded");
    EXPECT_EQ(run.count, 3u);
    EXPECT_EQ(run.message, "已同步 3 条提示词到服务端");
    EXPECT_EQ(run.document_url, settings().server_url);
    EXPECT_EQ(run.started_at.substr(0, 19), "2027-01-15T08:00:00");
    // The first 19 characters reach to the seconds; the other five are the milliseconds and the
    // zone, as in .000Z, which makes 24.
    EXPECT_EQ(run.started_at.size(), 24u);
    ASSERT_TRUE(parse_uuid(run.id));
    // Parsing the id and writing it out again must give the same text, so the id is not just a
    // valid UUID but already in the standard spelling.
    EXPECT_EQ(run.id, uuid_to_text(*parse_uuid(run.id)));
    EXPECT_EQ(service.status_text(), run.message);
    EXPECT_EQ(archive.rows("SELECT count(*) FROM runs WHERE status='uploaded' AND count=3"), "1");

    const auto stored = server.stored_prompts();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].content, "first prompt");
    EXPECT_EQ(stored[1].content, tricky);
    EXPECT_EQ(stored[2].content, "third prompt");
    // The archive's ids in time order must equal the server's ids in arrival order. This proves
    // both the oldest-first order and that the local ids travel unchanged.
    EXPECT_EQ(archive.rows("SELECT id FROM prompts ORDER BY ts_ms"),
              stored[0].id + ";" + stored[1].id + ";" + stored[2].id);
    EXPECT_EQ(stored[1].session_id, file.uuid());
    EXPECT_EQ(stored[1].project, project);
    EXPECT_EQ(stored[1].tracking_kind, "project");
    EXPECT_EQ(stored[1].timestamp, ts(-2));
    EXPECT_EQ(stored[1].source, archive.rows("SELECT source FROM prompts WHERE id='" + stored[1].id + "'"));

    // Every value a string, the keys in the fixed order, no white space, standard escapes.
    const ordered_json body = ordered_json::parse(stored[1].body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "fingerprint", "project", "session_id", "session_title",
                                              "timestamp", "content", "source", "tracking_kind"}));
    // dump without arguments writes compact JSON, so equal text rules out extra white space and
    // any escape that differs from the library's own.
    EXPECT_EQ(body.dump(), stored[1].body);
    for (const auto& request : server.requests()) {
        if (request.path != kPrompts) continue;
        // The length is counted in bytes. The tricky prompt holds Chinese text and an emoji, so a
        // length counted in characters would be too small.
        EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
    // A receipt counts here only if it belongs to the server identity stored in meta and has an
    // origin row with the same remote id and remote fingerprint. The total of 3 means that both
    // tables were filled for each prompt.
    EXPECT_EQ(archive.rows("SELECT count(*) FROM server_receipts r JOIN server_origins o USING(identity,fingerprint) "
                           "WHERE r.identity=(SELECT value FROM meta WHERE key='server_identity') "
                           "AND o.remote_id=r.id AND o.remote_fingerprint=r.fingerprint"),
              "3");

    // Nothing pending: no request, no run row, an empty list.
    server.clear_requests();
    // The receipts of the first run make the same prompts no longer pending, so this call succeeds
    // with an empty list rather than an error.
    auto again = upload();
    ASSERT_TRUE(again.ok()) << again.error().chain();
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(server.request_count("POST", kPrompts), 0u);
    EXPECT_EQ(service.status_text(), kNothingToUploadText);
    EXPECT_EQ(archive.rows("SELECT count(*) FROM runs"), "1");
}

// The second of three prompts fails: the run ends "failed" with the first confirmed, the third is
// not sent, and the next run sends the rest under the same ids, each stored by the server once.
struct FailureCase {
    const char* what;
    Fault fault;
    // Only the part that is specific to the fault; the test puts the count of confirmed prompts in
    // front of it.
    std::string message;
    // Whether the server kept the second prompt though its answer went wrong; none: it may still
    // be busy with it when the client gives up.
    std::optional<bool> stored_before_failing = false;
    // GoogleTest finds this function through the argument type and uses it to name a failing case.
    // Without it the struct would be printed as raw bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }
};

class UploadRunFailure : public UploadRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadRunFailure, LosesNothingAndSendsNothingUnderANewId) {
    three_prompts();
    save();
    // Must stay well below the 4000 ms delay of the case where the server stops answering, or that
    // request would succeed instead of timing out.
    trust.trust.request_timeout = std::chrono::milliseconds(1500);
    // An empty fault takes up one place in the queue and lets that request through normally. So p1
    // is confirmed and the fault under test meets p2.
    server.inject("POST", kPrompts, {});
    server.inject("POST", kPrompts, GetParam().fault);

    const qm::Run failed = upload_one();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.count, 1u);
    EXPECT_EQ(failed.message, "本次确认 1 条；" + GetParam().message);
    EXPECT_EQ(service.status_text(), failed.message);
    EXPECT_EQ(receipts(), "p1");
    // When the client gives up by timeout, the server may or may not have stored p2 yet, so
    // nothing is checked for that case.
    if (const auto kept = GetParam().stored_before_failing) {
        EXPECT_EQ(stored_ids(), (*kept ? std::vector<std::string>{"p1", "p2"} : std::vector<std::string>{"p1"}));
    }
    const auto first_ids = sent_ids();
    // The run ends at the first failure. Going on to p3 would let a newer prompt overtake p2,
    // which is still unconfirmed.
    EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), "p3"), 0);

    // A fault may have uses left, since some cases cover two requests. Leftovers would hit the
    // second run.
    server.clear_faults();
    const qm::Run retried = upload_one();
    EXPECT_EQ(retried.status, "uploaded");
    // Only p2 and p3 are left, because p1 has its receipt. If the server had already stored p2, it
    // recognises the id and the stored list still holds it once.
    EXPECT_EQ(retried.count, 2u);
    EXPECT_EQ(receipts(), "p1;p2;p3");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"p1", "p2", "p3"}));
    for (const std::string& id : sent_ids()) EXPECT_TRUE(id == "p1" || id == "p2" || id == "p3") << id;
    EXPECT_EQ(runs(), "failed|1|" + failed.message + ";uploaded|2|已同步 2 条提示词到服务端");
}

// The answers fail at different stages. The body without its closing brace cannot be parsed, while
// three others parse but hold no boolean accepted. The oversized body is 17 bytes of JSON plus
// 16384 spaces, 16401 in all, so it is refused for its length alone. The dropped connections cover
// two requests, so that a resend within the same run fails too.
INSTANTIATE_TEST_SUITE_P(
    Faults, UploadRunFailure,
    ::testing::Values(
        FailureCase{"status", {.status = 500}, "服务端暂时无法处理请求，本机记录已保留"},
        FailureCase{"accepted text", {.body = R"({"accepted":"true"})"}, "服务端未确认记录，未标记成功", true},
        FailureCase{"no accepted", {.body = R"({"withdrawn":false})"}, "服务端未确认记录，未标记成功", true},
        FailureCase{"not an object", {.body = "[true]"}, "服务端未确认记录，未标记成功", true},
        FailureCase{"not JSON", {.body = R"({"accepted":true)"}, "服务端回执格式无效，未标记成功", true},
        FailureCase{"oversized", {.body = R"({"accepted":true})" + std::string(16384, ' ')},
                    "服务端回执过大，未标记成功", true},
        FailureCase{"dropped", {.close_without_answer = true, .times = 2},
                    "未收到完整上传回执，记录已保留；重试按相同 ID 查重"},
        // Stored on the server, the answer lost: the retry is recognised as a duplicate by its id.
        FailureCase{"stored, answer lost", {.close_without_answer = true, .times = 2, .handle_first = true},
                    "未收到完整上传回执，记录已保留；重试按相同 ID 查重", true},
        FailureCase{"server stops answering", {.delay = std::chrono::milliseconds(4000)},
                    "未收到完整上传回执，记录已保留；重试按相同 ID 查重", std::nullopt}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "stored,
        // answer lost" becomes stored__answer_lost. The cast is needed because isalnum is
        // undefined for negative char values.
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// More prompts than one query reads: every one sent once, oldest first, also across a failure.
TEST_F(UploadRun, ManyPromptsAreSentOnceEachInOrder) {
    // One transaction around all inserts spares a commit for each of the 250 prompts.
    archive.exec("BEGIN");
    std::vector<std::string> ids;
    for (int i = 0; i < 250; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "p%03d", i);
        ids.push_back(id);
        // The prompts lie one millisecond apart, from p000 to p249, so the expected order is
        // unambiguous and equals the order of the ids list.
        archive.add_prompt(id, std::string("f") + id, project, "s", kNowMs - 3 * kHourMs + i);
    }
    archive.exec("COMMIT");
    save();
    // The first 149 requests pass and the 150th, for p149, gets the 503. The next run has 250 -
    // 149 = 101 prompts left and starts with p149 again.
    for (int i = 0; i < 149; ++i) server.inject("POST", kPrompts, {});
    server.inject("POST", kPrompts, {.status = 503});
    EXPECT_EQ(upload_one().count, 149u);
    server.clear_faults();
    EXPECT_EQ(upload_one().count, 101u);
    EXPECT_EQ(stored_ids(), ids);
    EXPECT_EQ(sent_ids(), ids);  // the refused request never reached the handler
    // 149 confirmed, 1 refused and 101 in the second run make 251 requests; the 503 is not retried
    // within its run.
    EXPECT_EQ(server.request_count("POST", kPrompts), 251u);
}

// A well-formed receipt confirms the prompt whatever `accepted` says. A server answers false for an
// id it already holds: here the first answer for p1 is lost after the server stored it, and the
// next run's resend of p1 must not hold back the prompts behind it.
TEST_F(UploadRun, AReceiptConfirmsWhateverAcceptedSays) {
    three_prompts();
    save();
    // The server handles p1 first and then closes the connection, for two requests in a row. It
    // holds p1 while the client has no receipt, so the next run starts with an id the server
    // already knows.
    server.inject("POST", kPrompts, {.close_without_answer = true, .times = 2, .handle_first = true});
    EXPECT_EQ(upload_one().status, "failed");
    EXPECT_EQ(receipts(), "");
    server.clear_requests();

    const qm::Run run = upload_one();
    EXPECT_EQ(run.status, "uploaded");
    EXPECT_EQ(run.count, 3u);
    EXPECT_EQ(receipts(), "p1;p2;p3");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"p1", "p2", "p3"}));
    // One request for each prompt: the answer to the known id p1 is taken as final and does not
    // cause another try.
    EXPECT_EQ(server.request_count("POST", kPrompts), 3u);

    // A new prompt answered false (with `withdrawn` false) is confirmed as well.
    archive.add_prompt("p4", "f4", project, "session-4", kNowMs - 30 * 60'000, "text 4");
    server.inject("POST", kPrompts, {.body = R"({"accepted":false,"withdrawn":false})"});
    EXPECT_EQ(upload_one().count, 1u);
    EXPECT_EQ(receipts(), "p1;p2;p3;p4");
}

TEST_F(UploadRun, AnswersThatConfirmSlowOrAtTheSizeLimit) {
    three_prompts();
    save();
    std::string padded = R"({"accepted":true,"duplicate":true})";
    // Trailing spaces are valid after a JSON value, so this answer differs from a short one only
    // in size. Exactly 16384 bytes must still confirm.
    padded.resize(16384, ' ');
    // Meets p1 and stays within the normal timeout; the padded answer below meets p2, and p3 gets
    // an ordinary one.
    server.inject("POST", kPrompts, {.delay = std::chrono::milliseconds(300)});
    server.inject("POST", kPrompts, {.body = padded});
    const qm::Run run = upload_one();
    EXPECT_EQ(run.status, "uploaded");
    EXPECT_EQ(run.count, 3u);
    EXPECT_EQ(receipts(), "p1;p2;p3");
}

// The process dies after the server stored a prompt and before its receipt was written: here the
// receipt write fails. The run stays "uncertain"; the next one sends the same id and the server
// recognises it.
TEST_F(UploadRun, AReceiptThatWasNotStoredIsSentAgainUnderTheSameId) {
    three_prompts();
    save();
    // The trigger refuses just the receipt of p2, after the server has already stored that prompt.
    // The receipt of p1 was written before and must survive the failure.
    archive.exec("CREATE TRIGGER lost_receipt BEFORE INSERT ON server_receipts WHEN NEW.id='p2' "
                 "BEGIN SELECT RAISE(ABORT,'disk I/O error'); END");
    auto interrupted = upload();
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error().message(), "disk I/O error");
    // The row exists before the outcome is known and gets its final status and count only at the
    // end. So it still shows 0 here, although p1 has a receipt.
    EXPECT_EQ(runs(), "uncertain|0|正在同步到服务端，等待确认");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(receipts(), "p1");

    archive.exec("DROP TRIGGER lost_receipt");
    const qm::Run run = upload_one();
    EXPECT_EQ(run.status, "uploaded");
    EXPECT_EQ(run.count, 2u);
    EXPECT_EQ(receipts(), "p1;p2;p3");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"p1", "p2", "p3"}));
    // p2 appears twice among the requests but once in the stored list, which is what sending it
    // again under the same id must give.
    EXPECT_EQ(sent_ids(), (std::vector<std::string>{"p1", "p2", "p2", "p3"}));
}

// A receipt that arrives but does not take effect (here the archive silently drops it) leaves its
// prompt pending: the run stops at once rather than sending it again and again. The server's cap
// makes a run that would go on fail fast instead of hanging.
TEST_F(UploadRun, AReceiptThatDoesNotTakeEffectStopsTheRun) {
    three_prompts();
    save();
    archive.exec("CREATE TRIGGER dropped_receipt BEFORE INSERT ON server_receipts WHEN NEW.id='p2' "
                 "BEGIN SELECT RAISE(IGNORE); END");
    server.set_request_cap(20);
    auto stopped = upload();
    ASSERT_FALSE(stopped.ok()) << "the run ended as " << (stopped->empty() ? "nothing" : stopped->front().status);
    EXPECT_EQ(stopped.error().message(), "上传回执未能记入本机存档，已停止本次上传");
    EXPECT_EQ(sent_ids(), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_EQ(receipts(), "p1;p3");
    EXPECT_EQ(runs(), "uncertain|0|正在同步到服务端，等待确认");
}

TEST_F(UploadRun, WithdrawnOnTheWebsiteIsKeptLocallyAndNotSentAgain) {
    three_prompts();
    save();
    // The three prompts are withdrawn in three ways: p3 is learned before any prompt is sent, p1
    // is matched by its id and p2 by its fingerprint when they arrive.
    server.add_withdrawal("p3", "f3");  // known through withdrawal sync: never sent
    server.mark_withdrawn_id("p1");     // reported by the upload receipts
    server.mark_withdrawn_fingerprint("f2");
    const qm::Run run = upload_one();
    EXPECT_EQ(run.status, "withdrawn");
    EXPECT_EQ(run.count, 0u);
    // The message counts the 2 prompts that the upload answers reported; p3 was never sent and is
    // left out, though its withdrawal is stored with the others.
    EXPECT_EQ(run.message, "2 条已在网站撤回，已保留本机记录且不再上传");
    EXPECT_EQ(service.status_text(), run.message);
    EXPECT_EQ(sent_ids(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(archive.rows("SELECT id,fingerprint FROM server_withdrawals ORDER BY id"), "p1|f1;p2|f2;p3|f3");
    EXPECT_EQ(receipts(), "");
    EXPECT_EQ(archive.rows("SELECT count(*) FROM prompts"), "3");

    // One confirmed beside a withdrawn one makes the run "uploaded".
    archive.add_prompt("p4", "f4", project, "session-4", kNowMs - kHourMs / 2);
    archive.add_prompt("p5", "f5", project, "session-5", kNowMs - kHourMs / 4);
    server.mark_withdrawn_id("p5");
    const qm::Run mixed = upload_one();
    EXPECT_EQ(mixed.status, "uploaded");
    EXPECT_EQ(mixed.count, 1u);
    // The request list was not cleared, so p1 and p2 come from the first run. Neither they nor p3
    // are sent again in the second.
    EXPECT_EQ(sent_ids(), (std::vector<std::string>{"p1", "p2", "p4", "p5"}));
}

TEST_F(UploadRun, OnlyPendingPromptsAreSent) {
    archive.add_prompt("pending", "f-pending", project, "s", kNowMs - 3 * kHourMs);
    // Shares its fingerprint with the older prompt above. One fingerprint is uploaded once,
    // through its oldest prompt.
    archive.add_prompt("duplicate", "f-pending", project, "s", kNowMs - 2 * kHourMs);
    archive.add_prompt("excluded", "f-excluded", project, "s", kNowMs - 2 * kHourMs);
    archive.exec("UPDATE fingerprints SET excluded=1,decision='manual_excluded' WHERE fingerprint='f-excluded'");
    archive.add_prompt("withdrawn", "f-withdrawn", project, "s", kNowMs - 2 * kHourMs);
    server.add_withdrawal("withdrawn", "f-withdrawn");
    archive.add_prompt("untracked", "f-untracked", "/elsewhere", "s", kNowMs - 2 * kHourMs);
    // At 50 hours this prompt lies before the start of the window, while the next one lies an hour
    // after now. Both ends of the range must hold.
    archive.add_prompt("too-old", "f-old", project, "s", kNowMs - 50 * kHourMs);
    archive.add_prompt("future", "f-future", project, "s", kNowMs + kHourMs);
    save();
    const qm::Run run = upload_one();
    EXPECT_EQ(run.count, 1u);
    EXPECT_EQ(sent_ids(), std::vector<std::string>{"pending"});
}

// Titles are withheld while any keyword is set, or for a session a keyword excluded prompts of.
TEST_F(UploadRun, TitlesAreWithheldAfterKeywordExclusion) {
    archive.add_prompt("a", "fa", project, "abcdefghijklmnopqrstuvwxyz", kNowMs - 3 * kHourMs);
    archive.add_prompt("b", "fb", project, "short", kNowMs - 2 * kHourMs);
    archive.add_prompt("c", "fc", project, "marked", kNowMs - kHourMs);
    archive.exec("INSERT INTO keyword_sessions VALUES('marked')");
    // A withheld title is replaced by a label with at most the first 12 characters of the session
    // id: the alphabet is cut after l, while short and marked fit whole. With no keyword set, only
    // the session listed in keyword_sessions loses its title; with one set, even one that matches
    // nothing, all three do.
    struct Case {
        std::vector<std::string> keywords;
        std::vector<std::string> titles;  // of a, b, c
    } cases[] = {
        {{}, {"title", "title", "对话 marked"}},
        {{"unmatched"}, {"对话 abcdefghijkl", "对话 short", "对话 marked"}},
    };
    for (const Case& c : cases) {
        server.clear_requests();
        // Without receipts the three prompts are pending again, so each pass sends them anew.
        archive.exec("DELETE FROM server_receipts");
        settings().excluded_keywords = c.keywords;
        save();
        upload_one();
        std::vector<std::string> titles;
        for (const std::string& body : server.prompt_bodies())
            titles.push_back(ordered_json::parse(body).at("session_title"));
        // Keeps the last three titles, those of this pass, in case bodies from an earlier pass are
        // still listed.
        titles.erase(titles.begin(), titles.end() - 3);
        EXPECT_EQ(titles, c.titles);
    }
}

TEST_F(UploadRun, TheVersionGatePrefersTheServicePolicyAndIgnoresOtherServers) {
    three_prompts();
    save();
    // A policy applies only to the address it names, so the cases use the normal form that the
    // upload compares with.
    const std::string base = normalize_server_url(server.base_url()).value().href();
    const std::string refused = "服务端要求 v1.0.0 或以上，请先更新软件再上传；本机扫描和预览仍可使用";
    // The policy in the service is looked at first, and the one in the archive counts only if the
    // first is absent or names another server. So a minimum of 0.9.0 in the service passes
    // although the archive asks for 1.0.0.
    struct Case {
        const char* what;
        std::optional<std::string> in_service;
        std::optional<std::string> in_archive;
        std::optional<std::string> error;
    } cases[] = {
        {"service refuses", cache_text("1.0.0", base), cache_text("0.1.0", base), refused},
        {"service wins", cache_text("0.9.0", base), cache_text("1.0.0", base), std::nullopt},
        {"other server in service, archive refuses", cache_text("0.1.0", "https://other.test/"),
         cache_text("1.0.0", base), refused},
        {"other server only", std::nullopt, cache_text("1.0.0", "https://other.test/"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Receipts from an earlier case would leave nothing to send, and its run rows would spoil
        // the count of 0 after a refusal.
        archive.exec("DELETE FROM server_receipts");
        archive.exec("DELETE FROM runs");
        server.clear_requests();
        service.set_policy_text(c.in_service);
        // A case without an archive policy has to remove the row that an earlier case may have
        // written.
        if (c.in_archive) ASSERT_TRUE(meta_set(archive.store(), kPolicyMetaKey, *c.in_archive).ok());
        else archive.exec("DELETE FROM meta WHERE key='desktop_update_policy'");
        auto runs = upload();
        if (c.error) {
            ASSERT_FALSE(runs.ok());
            EXPECT_EQ(runs.error().message(), *c.error);
            EXPECT_EQ(server.request_count("POST", kPrompts), 0u);
            EXPECT_EQ(archive.rows("SELECT count(*) FROM runs"), "0");
        } else {
            ASSERT_TRUE(runs.ok()) << runs.error().chain();
            EXPECT_EQ(runs->size(), 1u);
        }
    }
}

// The check has three results: false when no policy applies, true when one applies and is met, and
// an error when the version is too low or the address is invalid. A minimum of 0.9.0 passes and
// 0.9.1 is refused, so the table depends on the program's own version and must move with it.
TEST(CheckMinimumVersion, GivesNoPolicyPassesOrRefuses) {
    const std::string base = "https://collector.test/";
    auto text = [&](const char* minimum, std::string of = "https://collector.test/") {
        return cached_policy_text(CachedPolicy{std::move(of), ClientPolicy{minimum, std::nullopt}}).value();
    };
    const std::string refused = " 或以上，请先更新软件再上传；本机扫描和预览仍可使用";
    struct Case {
        std::optional<std::string> policy;
        std::string address;
        std::string expected;  // "true", "false" or the error
    } cases[] = {
        {std::nullopt, base, "false"},
        {"{not json", base, "false"},
        {text("0.1.0", "https://collector.test/other/"), base, "false"},
        {text("0.9.0"), "https://collector.test", "true"},
        {text("0.9.0-beta"), base, "true"},
        {text("0.9.1"), base, "服务端要求 v0.9.1" + refused},
        // The minimum is quoted exactly as the policy holds it.
        {text("v1.0.0"), base, "服务端要求 vv1.0.0" + refused},
        {text("0.1.0"), "ftp://collector.test/", "error"},
    };
    for (const Case& c : cases) {
        auto result = check_minimum_version(c.policy, c.address);
        const std::string got = result.ok() ? (*result ? "true" : "false") : result.error().message();
        // For an invalid address only the failure matters, so its text is not compared.
        if (c.expected == "error") EXPECT_FALSE(result.ok()) << got;
        else EXPECT_EQ(got, c.expected) << c.policy.value_or("<none>");
    }
}

TEST_F(UploadRun, RefusalsBeforeTheFirstRequestLeaveNoRun) {
    three_prompts();
    // Each case makes one change, either to the settings or to the server's answers. The faults
    // cover two requests so that a retry cannot rescue the call.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"no enabled rule", [&] { settings().projects[0].enabled = false; }, "请先选择要追踪的项目或对话"},
        {"invalid key", [&] { settings().collector_token = "qmk bad"; }, "个人采集密钥格式无效"},
        {"identity refused",
         [&] { server.inject("POST", "api/collector/catalog", {.status = 503, .times = 2}); },
         "服务端暂时无法处理请求，本机记录已保留"},
        {"withdrawals fail",
         [&] { server.inject("GET", "api/collector/withdrawals", {.status = 500, .times = 2}); },
         "服务端暂时无法处理请求，本机记录已保留"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied before the change and put back at the end of the pass, so one case's bad setting
        // cannot cause the next case's error.
        const Settings kept = archive.settings();
        c.arrange();
        save();
        auto runs = upload();
        ASSERT_FALSE(runs.ok());
        EXPECT_EQ(runs.error().message(), c.error);
        EXPECT_EQ(server.request_count("POST", kPrompts), 0u);
        EXPECT_EQ(archive.rows("SELECT count(*) FROM runs"), "0");
        server.clear_faults();
        archive.settings() = kept;
    }

    // Busy: refused at once, and the flag is free again after a run.
    {
        // Holds the flag until the block ends. The successful call below needs it free again,
        // since try_upload_now takes the flag itself.
        auto guard = service.try_begin_busy();
        auto refused = try_upload_now(service, at_ms(kNowMs), trust);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), kBusyText);
    }
    save();
    auto done = try_upload_now(service, at_ms(kNowMs), trust);
    ASSERT_TRUE(done.ok()) << done.error().chain();
    EXPECT_EQ(done->size(), 1u);
    EXPECT_FALSE(service.is_busy());
}

TEST_F(UploadRun, RunRowsReadBackAndANegativeCountIsUnreadable) {
    archive.exec("INSERT INTO runs VALUES('r1','2027-01-15T08:00:00.000Z','uploaded',2,'m','https://x/'),"
                 "('r2','t','failed',-1,'m','d')");
    // The column list must be the one that next_run_row reads by position. Sorting by id puts the
    // readable row first.
    auto rows = archive.db().prepare("SELECT " + std::string(kRunColumns) + " FROM runs ORDER BY id");
    ASSERT_TRUE(rows.ok());
    auto first = next_run_row(*rows);
    // The result holds an optional: ok without a value would mean that no row is left, so both are
    // tested before the double dereference.
    ASSERT_TRUE(first.ok() && *first);
    EXPECT_EQ(**first, (qm::Run{"r1", "2027-01-15T08:00:00.000Z", "uploaded", 2, "m", "https://x/"}));
    EXPECT_FALSE(next_run_row(*rows).ok());
}

}  // namespace
}  // namespace qm
