// The update check against a real HTTPS server: policy, release description, package rule, the
// daily marker, and results that a server change makes stale.

#include "updates/update_check.h"

#include <gtest/gtest.h>

#include "common/digest.h"
#include "update_fixture.h"
#include "server/policy_cache.h"
#include "updates/auto_update.h"
#include "updates/update_day.h"

namespace qm {
namespace {

using test::CollectionServer;

class UpdateCheck : public test::UpdateFixture {
protected:
    // Runs one check to its end: the launched task is joined before the status is read, so callers
    // see the final state and not "checking". EXPECT is used because ASSERT cannot appear in a
    // function that returns a value.
    UpdateStatus check() {
        auto started = start_update_check(handles());
        EXPECT_TRUE(started.ok()) << started.error().chain();
        tasks_.wait();
        return status();
    }

    // Opens the database file separately from the service, so it shows what was really stored
    // there and not what the service holds in memory. A missing key gives nullopt.
    std::optional<std::string> meta(const std::string& key) {
        auto store = open_store(service_->database_path()).value();
        return meta_get(store, key).value();
    }
};

// The full successful path: the policy and a newer release are set up first, then the start, the
// result, the stored policy, the day mark and the requests are examined in turn.
TEST_F(UpdateCheck, FindsANewerSignedPackageAndRecordsPolicyNotesAndDay) {
    server_.set_client_policy(R"({"minimum_version":"0.8.0","latest_version":"1.0.0"})");
    std::string notes;
    for (int i = 0; i < 2500; ++i) notes += "新版";  // 5000 characters, 15000 bytes
    const std::string signature = sign(new_program_, comment_for("1.0.0"));
    server_.set_release(release_json("1.0.0", package_url("1.0.0"), signature, notes));

    // check() would discard the status returned by the start, and that snapshot is what the next
    // lines examine.
    auto started = start_update_check(handles());
    ASSERT_TRUE(started.ok()) << started.error().chain();
    EXPECT_EQ(started->state, "checking");
    EXPECT_EQ(started->message, "正在检查服务端版本和签名更新信息");
    EXPECT_TRUE(started->busy);
    tasks_.wait();

    const UpdateStatus found = status();
    EXPECT_EQ(found.state, "available");
    EXPECT_EQ(found.message, "发现新版本，可安装并重启；采集设置与记录会保留");
    EXPECT_EQ(found.latest_version, "1.0.0");
    EXPECT_EQ(found.minimum_version, "0.8.0");
    // The minimum 0.8.0 is below the running 0.9.0, so the update is offered but not forced.
    EXPECT_FALSE(found.update_required);
    // The notes are cut to 4000 characters. At three bytes each that is the first 12000 of the
    // 15000 bytes, so the cut falls between characters.
    EXPECT_EQ(found.notes, notes.substr(0, 4000 * 3));
    EXPECT_TRUE(found.can_install);
    // The pending update keeps the server it came from next to the package address and signature.
    // `staged` is still empty because a check finds a package without downloading it.
    updates_->with_state([&](UpdateState& s) {
        ASSERT_TRUE(s.pending.has_value());
        EXPECT_EQ(s.pending->server_base, server_.base_url());
        EXPECT_EQ(s.pending->update.url, package_url("1.0.0"));
        EXPECT_EQ(s.pending->update.signature, signature);
        EXPECT_FALSE(s.pending->staged.has_value());
    });

    // The policy is held in memory and in the archive; the day is marked for this server.
    const std::string cache = R"({"base":")" + server_.base_url() +
                              R"(","policy":{"minimum_version":"0.8.0","latest_version":"1.0.0"}})";
    EXPECT_EQ(service_->policy_text(), cache);
    EXPECT_EQ(meta("desktop_update_policy"), cache);
    // The key contains a digest of the server address, so a mark made for one server does not
    // count for another.
    EXPECT_EQ(meta("desktop_update_day:" + sha256_hex(server_.base_url())), update_day_text(app_.clock()));

    // The endpoint names this build's platform; nothing carries the collector key.
    EXPECT_EQ(server_.request_count("GET", "api/client-policy"), 1u);
    EXPECT_EQ(server_.request_count("GET", "api/updates/linux/x86_64/0.9.0"), 1u);
    for (const auto& request : server_.requests()) EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

// Runs a table of server answers through the same check. A row gives the policy, the release and
// an optional fault, then the state, error kind and message that must come out.
TEST_F(UpdateCheck, EveryAnswerEndsInItsStateAndMessage) {
    const std::string good_signature = sign(new_program_, comment_for("1.0.0"));
    const std::string base = server_.base_url();
    const std::string other_port = "https://127.0.0.1:" + std::to_string(server_.port() + 1) + "/";
    const std::string release_path = "api/updates/linux/x86_64/0.9.0";
    // The version and signature stay the same for all addresses, so rows built with this differ in
    // where the package lies.
    auto offered_at = [&](const std::string& url) { return release_json("1.0.0", url, good_signature); };
    // An empty `kind` means the check ended without an error, which also holds for the rows that
    // end in "up_to_date".
    struct Case {
        const char* name;
        std::optional<std::string> policy;   // none: 404
        std::optional<std::string> release;  // none: 204
        std::optional<CollectionServer::Fault> release_fault;
        const char* state;
        std::optional<std::string> kind;
        const char* message;
    };
    // The minimum 0.1.0 lies below both the running 0.9.0 and the offered 1.0.0, so rows with this
    // policy are decided by the release answer alone.
    const char* kPolicy = R"({"minimum_version":"0.1.0"})";
    const char* kPackageOutside = "更新下载地址不属于当前 HTTPS 服务端，已停止";
    const std::vector<Case> cases = {
        {"nothing newer", kPolicy, std::nullopt, std::nullopt, "up_to_date", std::nullopt, "当前已是可用最新版本"},
        {"nothing newer, upgrade required", R"({"minimum_version":"1.0.0"})", std::nullopt, std::nullopt,
         "up_to_date", std::nullopt, "服务端要求升级，但尚未提供当前平台更新包，请联系管理员"},
        {"not above ours", kPolicy, release_json("0.9.0", base + "downloads/updates/p", good_signature),
         std::nullopt, "up_to_date", std::nullopt, "当前已是可用最新版本"},
        {"no policy", std::nullopt, offered_at(package_url("1.0.0")), std::nullopt, "failed", "policy",
         "无法读取服务端版本策略，请检查网络和服务端地址后重试"},
        {"policy not JSON", "minimum 0.1.0", offered_at(package_url("1.0.0")), std::nullopt, "failed", "policy",
         "无法读取服务端版本策略，请检查网络和服务端地址后重试"},
        {"release not JSON", kPolicy, "<html>", std::nullopt, "failed", "policy",
         "更新信息无效，请稍后重试或联系服务端管理员"},
        {"release lacks this platform", kPolicy,
         R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":")" + base +
             R"(downloads/updates/q.exe","signature":"c2ln"}}})",
         std::nullopt, "unsupported", "unsupported", "服务端暂未提供当前平台的应用内更新"},
        {"release answers 500", kPolicy, std::nullopt, CollectionServer::Fault{.status = 500}, "failed", "network",
         "无法完整获取更新，请检查网络后重新检查版本"},
        {"below the policy's minimum", R"({"minimum_version":"1.1.0"})", offered_at(package_url("1.0.0")),
         std::nullopt, "failed", "policy", "服务端更新包低于要求的最低版本，请联系管理员后重试"},
        {"package on another host", kPolicy,
         offered_at("https://localhost:" + std::to_string(server_.port()) + "/downloads/updates/p"), std::nullopt,
         "failed", "policy", kPackageOutside},
        {"package on another port", kPolicy, offered_at(other_port + "downloads/updates/p"), std::nullopt, "failed",
         "policy", kPackageOutside},
        {"package over http", kPolicy,
         offered_at("http://127.0.0.1:" + std::to_string(server_.port()) + "/downloads/updates/p"), std::nullopt,
         "failed", "policy", kPackageOutside},
        {"package outside the folder", kPolicy, offered_at(base + "downloads/other/p"), std::nullopt, "failed",
         "policy", kPackageOutside},
        {"package climbing out of the folder", kPolicy, offered_at(base + "downloads/updates/../../api/p"),
         std::nullopt, "failed", "policy", kPackageOutside},
        {"the folder itself", kPolicy, offered_at(base + "downloads/updates"), std::nullopt, "failed", "policy",
         kPackageOutside},
        {"package with a query", kPolicy, offered_at(package_url("1.0.0") + "?x=1"), std::nullopt, "failed",
         "policy", kPackageOutside},
        {"package with credentials", kPolicy,
         offered_at("https://u:p@127.0.0.1:" + std::to_string(server_.port()) + "/downloads/updates/p"),
         std::nullopt, "failed", "policy", kPackageOutside},
        {"package inside the folder", kPolicy, offered_at(package_url("1.0.0")), std::nullopt, "available",
         std::nullopt, "发现新版本，可安装并重启；采集设置与记录会保留"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh update state per row keeps a pending update or an error of the previous row from
        // leaking into this one.
        updates_ = make_updates();
        server_.clear_faults();
        server_.set_client_policy(c.policy);
        server_.set_release(c.release);
        // Must come after clear_faults(), which would otherwise remove the fault again before the
        // check meets it.
        if (c.release_fault) server_.inject("GET", release_path, *c.release_fault);
        const UpdateStatus done = check();
        EXPECT_EQ(done.state, c.state);
        EXPECT_EQ(done.error_kind, c.kind);
        EXPECT_EQ(done.message, c.message);
        // A pending update exists exactly when the state is "available"; a refused package must
        // leave nothing that could be installed.
        updates_->with_state([&](UpdateState& s) { EXPECT_EQ(s.pending.has_value(), done.state == "available"); });
    }
    EXPECT_TRUE(staged_files().empty());
}

// A build without the key that verifies packages can install nothing: the check says so in its own
// words, still shows the server's policy, and no release or package is ever fetched.
TEST_F(UpdateCheck, ABuildWithoutAVerificationKeySaysSoAndNeverDownloads) {
    // Has to happen before the check starts, as the missing key is what the check is meant to
    // notice.
    app_.updater.public_key.clear();
    server_.set_client_policy(R"({"minimum_version":"0.8.0","latest_version":"1.0.0"})");
    offer("1.0.0", new_program_);
    service_->take_sync_request();

    const UpdateStatus done = check();
    EXPECT_EQ(done.state, "unsupported");
    EXPECT_EQ(done.error_kind, "unsupported");
    EXPECT_EQ(done.message, "当前版本未内置更新签名公钥，无法验证和安装应用内更新；请从服务端下载完整安装包");
    // The policy is still fetched and shown, so the user learns that 1.0.0 exists even though this
    // build cannot install it.
    EXPECT_EQ(done.latest_version, "1.0.0");
    EXPECT_EQ(done.minimum_version, "0.8.0");
    EXPECT_FALSE(done.can_install);
    updates_->with_state([](UpdateState& s) { EXPECT_FALSE(s.pending.has_value()); });

    // Later driver calls of the day start nothing either.
    ASSERT_TRUE(run_auto_update(handles()).ok());
    // Joins whatever the driver may have launched; otherwise a late request could arrive after the
    // counts below were taken.
    tasks_.wait();
    EXPECT_EQ(status().state, "unsupported");
    EXPECT_EQ(server_.request_count("GET", "api/updates/linux/x86_64/0.9.0"), 0u);
    EXPECT_EQ(server_.request_count("GET", "downloads/updates/quillmarsh-1.0.0"), 0u);
    EXPECT_TRUE(staged_files().empty());
}

// For a server living under "/sub/", the package folder is "/sub/downloads/updates/". The same
// path at the root of that host and port belongs to something else and is refused.
TEST_F(UpdateCheck, PackagesOfASubPathServerMustLieUnderItsOwnFolder) {
    CollectionServer sub({.https = true, .path_prefix = "/sub/"});
    // The policy request and the updater have separate trust settings, and both must name the CA
    // file of this second server.
    app_.updater.ca_file = app_.policy_trust.ca_file = sub.ca_file().string();
    use_server(sub.base_url());
    const std::string root = "https://127.0.0.1:" + std::to_string(sub.port()) + "/";
    const std::string signature = sign(new_program_, comment_for("1.0.0"));
    for (const auto& [url, state] : std::vector<std::pair<std::string, std::string>>{
             {sub.base_url() + "downloads/updates/quillmarsh-1.0.0", "available"},
             {root + "downloads/updates/quillmarsh-1.0.0", "failed"},
         }) {
        SCOPED_TRACE(url);
        updates_ = make_updates();
        sub.set_release(release_json("1.0.0", url, signature));
        EXPECT_EQ(check().state, state);
    }
    // Both rows got as far as reading the release, so the failing one was refused for its package
    // address and not for an earlier error.
    EXPECT_EQ(sub.request_count("GET", "api/updates/linux/x86_64/0.9.0"), 2u);
}

// Plain HTTP on loopback is accepted as a server address but not for updates. The refusal is
// already in the returned status, so there is no task to wait for.
TEST_F(UpdateCheck, ALoopbackHttpServerFailsAtOnceWithoutARequest) {
    CollectionServer plain({.https = false});
    use_server(plain.base_url());
    auto started = start_update_check(handles());
    ASSERT_TRUE(started.ok()) << started.error().chain();
    EXPECT_EQ(started->state, "failed");
    EXPECT_EQ(started->error_kind, "policy");
    EXPECT_EQ(started->message, "软件更新需要 HTTPS 服务端地址；本机扫描和预览仍可使用");
    EXPECT_EQ(tasks_.launched(), 0);
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateCheck, ASecondStartWhileCheckingStartsNothingButMarksTheDayAgain) {
    // Holding the task keeps the first check in "checking" for as long as the second start needs.
    tasks_.hold();
    ASSERT_TRUE(start_update_check(handles()).ok());
    const std::string day_key = "desktop_update_day:" + sha256_hex(server_.base_url());
    {
        auto store = open_store(service_->database_path()).value();
        // Overwrites the mark of the first start with an old date, so that today's date found
        // later can only come from the second start.
        ASSERT_TRUE(meta_set(store, day_key, "2000-01-01").ok());
    }
    auto second = start_update_check(handles());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->state, "checking");
    EXPECT_EQ(tasks_.launched(), 1);
    EXPECT_EQ(meta(day_key), update_day_text(app_.clock()));
    tasks_.release();
    tasks_.wait();
    EXPECT_EQ(status().state, "up_to_date");
    // Two starts led to one policy request: the second joined the check already under way.
    EXPECT_EQ(server_.request_count("GET", "api/client-policy"), 1u);
}

TEST_F(UpdateCheck, AServerChangeMeanwhileDropsTheResult) {
    server_.set_client_policy(R"({"minimum_version":"0.1.0","latest_version":"2.0.0"})");
    offer("1.0.0", new_program_);
    // The task is held so that the server can be changed after the check has started but before
    // its task runs.
    tasks_.hold();
    ASSERT_TRUE(start_update_check(handles()).ok());
    use_server("https://localhost:1/");
    tasks_.release();
    tasks_.wait();

    // The old server was asked for its policy, so the task did run; it noticed the change after
    // that answer and stopped before asking for the release.
    EXPECT_EQ(server_.request_count("GET", "api/client-policy"), 1u);
    // The old task's policy and update went nowhere; the release was not even asked for.
    EXPECT_EQ(server_.request_count("GET", "api/updates/linux/x86_64/0.9.0"), 0u);
    EXPECT_EQ(service_->policy_text(), std::nullopt);
    EXPECT_EQ(meta("desktop_update_policy"), std::nullopt);
    const UpdateStatus after = status();
    // The dropped check leaves "idle" behind, not "checking" or an error, and version 2.0.0 from
    // the old policy does not appear.
    EXPECT_EQ(after.state, "idle");
    EXPECT_EQ(after.latest_version, std::nullopt);
    updates_->with_state([](UpdateState& s) { EXPECT_FALSE(s.pending.has_value()); });
}

// An address that is refused makes the start itself return an error, in contrast to the loopback
// HTTP case, which returns a "failed" status.
TEST_F(UpdateCheck, AStartThatCannotReadOrMarkChangesNothing) {
    use_server("ftp://collector.example/");
    auto started = start_update_check(handles());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址");
    EXPECT_EQ(tasks_.launched(), 0);
    updates_->with_state([](UpdateState& s) {
        EXPECT_EQ(s.status.state, "idle");
        // A generation still at zero shows that the start gave up before it touched the update
        // state.
        EXPECT_EQ(s.generation, 0u);
    });
}

// Missing notes stay missing and empty notes stay empty. The limit is 4000 characters: 4001
// letters lose one.
TEST(ReleaseNotes, AreCutToCharactersNotBytes) {
    EXPECT_EQ(cut_release_notes(std::nullopt), std::nullopt);
    EXPECT_EQ(cut_release_notes(std::string()), "");
    EXPECT_EQ(cut_release_notes(std::string(4001, 'a')), std::string(4000, 'a'));
    std::string wide;
    for (int i = 0; i < 4001; ++i) wide += "é";
    // "é" takes two bytes, so 4001 of them are 8002 bytes and the 4000 kept are 8000. A cut by
    // bytes would have left 4000.
    EXPECT_EQ(cut_release_notes(wide)->size(), 8000u);
}

}  // namespace
}  // namespace qm
