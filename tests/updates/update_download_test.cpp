// Downloading, verifying, staging and installing an update against a real HTTPS server, with
// packages signed by the real minisign tool and installed into a copy of a small executable.

#include "updates/update_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_fixture.h"
#include "updates/auto_update.h"
#include "updates/package_staging.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::CollectionServer;

// Both helpers wait for the launched task before they read the status, so tests see the settled
// state. A test that needs a state in passing calls the start function itself.
class UpdateDownload : public test::UpdateFixture {
protected:
    // A check that finds `version`; the state is then "available".
    void find_update() {
        ASSERT_TRUE(start_update_check(handles()).ok());
        tasks_.wait();
        ASSERT_EQ(status().state, "available") << status().message;
    }

    UpdateStatus download(bool install_requested = false) {
        auto started = start_update_download(handles(), install_requested);
        EXPECT_TRUE(started.ok()) << started.error().chain();
        tasks_.wait();
        return status();
    }
};

TEST_F(UpdateDownload, AFoundUpdateIsDownloadedVerifiedStagedAndInstalled) {
    // The server and the service are shared by both passes, while the update state, the program
    // and the restart record are renewed at the top. Announced, the total equals the package size;
    // chunked, the reply carries no length and the total stays empty although all bytes arrive.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
        updates_ = make_updates();
        reset_program();
        use_server(server_.base_url(), /*auto_install=*/false);
        offer("1.0.0", new_program_, announced);
        find_update();

        // The sync request of the program start holds the installation back: it stops at "downloaded".
        auto started = start_update_download(handles(), /*install_requested=*/true);
        // The answer of the start call is checked rather than status(), since the task may already
        // have moved the state on.
        ASSERT_TRUE(started.ok()) << started.error().chain();
        EXPECT_EQ(started->state, "downloading");
        EXPECT_EQ(started->message, "后台下载并验证签名；采集与上传继续运行");
        EXPECT_TRUE(started->busy);
        tasks_.wait();

        const UpdateStatus downloaded = status();
        EXPECT_EQ(downloaded.state, "downloaded");
        EXPECT_EQ(downloaded.message, "更新已下载并验证签名，等待采集与上传结束后安装");
        EXPECT_EQ(downloaded.downloaded_bytes, new_program_.size());
        EXPECT_EQ(downloaded.total_bytes, announced ? std::optional<std::uint64_t>(new_program_.size()) : std::nullopt);
        EXPECT_TRUE(downloaded.can_install);
        const auto staged = staged_files();
        ASSERT_EQ(staged.size(), 1u);
        const std::string name = staged[0].filename().string();
        // Four characters of ".tmp" and six more make ten. rfind with position 0 can match at the
        // start alone, so it tests the prefix.
        EXPECT_EQ(name.size(), 10u);
        EXPECT_EQ(name.rfind(".tmp", 0), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(staged[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(test::read_file(staged[0]), new_program_);
        EXPECT_EQ(program_bytes(), old_program_);

        // Once the scheduler's first pass took the request, the driver installs (the user asked for
        // it, so automatic installation being off does not matter) and the program restarts.
        service_->take_sync_request();
        ASSERT_TRUE(run_auto_update(handles()).ok());
        tasks_.wait();
        const UpdateStatus ready = status();
        EXPECT_EQ(ready.state, "ready");
        EXPECT_EQ(ready.message, "更新已安装，正在重启");
        EXPECT_EQ(program_bytes(), new_program_);
        EXPECT_EQ(restarts(), (std::vector<std::string>{"exec --background", "exit"}));
        EXPECT_TRUE(staged_files().empty());
        // Puts back the request taken above: the service outlives the pass, and without it the
        // chunked pass would not stop at "downloaded".
        service_->request_sync();
    }
}

// The version check reports each of these updates as "available"; the fault shows at the download.
// A failed package has to leave the staging folder empty, the old program in place and no restart
// on record.
TEST_F(UpdateDownload, BadPackagesFailWithTheirKindAndNothingIsStagedOrInstalled) {
    const test::MinisignKeys other_keys = test::make_minisign_keys(dir_.path(), "other");
    const auto other_file = dir_ / "other.bin";
    test::write_file(other_file, new_program_);
    std::string changed_comment = test::minisign_sign(keys_, other_file, comment_for("1.0.0"));
    // Both strings are 13 characters long, so the edit swaps the version and moves nothing else.
    // The case announces 1.0.1 to match the edited comment: version and package bytes are then in
    // order, which leaves minisign's signature over the trusted comment as the thing that fails.
    changed_comment.replace(changed_comment.find("version:1.0.0"), 13, "version:1.0.1");
    const std::string good = sign(new_program_, comment_for("1.0.0"));
    const std::string package_path = "downloads/updates/quillmarsh-1.0.0";
    // Two seconds keep the case with the 30 s delay short. handles() copies app_, so the value has
    // to be set before the calls below.
    app_.updater.download_timeout = 2s;

    struct Case {
        const char* name;
        std::string version;  // as the release announces it
        std::string signature;
        std::string served;  // the bytes the server sends
        bool content_length;
        std::optional<CollectionServer::Fault> fault;
        const char* kind;
    };
    // The two cases with a wrong Content-Length turn the server's own header off and send theirs
    // through the fault. With 1000 the reply promises fewer bytes than the package has; with the
    // package size plus 1000 the body ends 1000 bytes short. Both count as "network", although the
    // signature itself is good.
    const std::vector<Case> cases = {
        {"signature not Base64", "1.0.0", "%%% not a signature %%%", new_program_, true, std::nullopt, "signature"},
        {"signed by another key", "1.0.0",
         test::base64_of(test::minisign_sign(other_keys, other_file, comment_for("1.0.0"))), new_program_, true,
         std::nullopt, "signature"},
        {"signed for another version", "1.0.0", sign(new_program_, comment_for("1.0.1")), new_program_, true,
         std::nullopt, "signature"},
        {"trusted comment changed", "1.0.1", test::base64_of(changed_comment), new_program_, true, std::nullopt,
         "signature"},
        {"bytes changed", "1.0.0", good, new_program_ + "x", true, std::nullopt, "signature"},
        {"larger than announced", "1.0.0", good, new_program_, false,
         CollectionServer::Fault{.headers = {{"Content-Length", "1000"}}}, "network"},
        {"cut short", "1.0.0", good, new_program_, false,
         CollectionServer::Fault{.headers = {{"Content-Length", std::to_string(new_program_.size() + 1000)}}},
         "network"},
        {"slower than the timeout", "1.0.0", good, new_program_, true, CollectionServer::Fault{.delay = 30s},
         "network"},
        {"not served", "1.0.0", good, new_program_, true, CollectionServer::Fault{.status = 404}, "network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updates_ = make_updates();
        server_.clear_faults();
        server_.put_package(package_path, c.served, c.content_length);
        // The address stays that of 1.0.0 even when 1.0.1 is announced, since the package is
        // served under that one path.
        server_.set_release(release_json(c.version, package_url("1.0.0"), c.signature));
        find_update();
        if (c.fault) server_.inject("GET", package_path, *c.fault);
        const UpdateStatus done = download();
        EXPECT_EQ(done.state, "failed");
        EXPECT_EQ(done.error_kind, c.kind);
        // kind is a plain char pointer; without the std::string, addresses would be compared
        // instead of text.
        EXPECT_EQ(done.message, std::string(c.kind) == "signature"
                                    ? "更新包签名校验失败，已停止；当前应用和采集记录保持原样"
                                    : "无法完整获取更新，请检查网络后重新检查版本");
        EXPECT_TRUE(staged_files().empty());
        EXPECT_EQ(program_bytes(), old_program_);
        EXPECT_TRUE(restarts().empty());
    }
}

// A refusal comes back as the call's own error: the shown state stays as it was, the busy flag is
// free again and no task is launched. What may change is the pending update, which is dropped when
// it can no longer be used.
TEST_F(UpdateDownload, StartsInTheWrongStateAreRefusedAndReleaseTheFlag) {
    // staged_file_gone needs with_pending and staged as well, because the file is found through
    // the pending update's staged package.
    struct Case {
        const char* name;
        const char* state;
        bool with_pending;
        bool staged;
        bool other_server;
        bool staged_file_gone;
        bool install;  // else download
        const char* error;
        bool pending_after;
    };
    const char* kOther = "https://elsewhere.example/";
    // The messages show the order of the checks: "install while downloading" has no pending update
    // either, yet the answer is about the unfinished download, so the state is looked at first.
    // "install before the download" is the one case whose pending update survives.
    const std::vector<Case> cases = {
        {"download before a check", "idle", false, false, false, false, false, "请先检查新版本", false},
        {"download without a pending update", "available", false, false, false, false, false, "请先检查新版本",
         false},
        {"download of another server's update", "available", true, false, true, false, false,
         "服务端地址已更改，请重新检查新版本", false},
        {"install before the download", "available", true, false, false, false, true,
         "更新尚未下载完成，请稍后重试", true},
        {"install while downloading", "downloading", false, false, false, false, true,
         "更新尚未下载完成，请稍后重试", false},
        {"install without a pending update", "downloaded", false, false, false, false, true, "请重新检查新版本",
         false},
        {"install of another server's update", "downloaded", true, true, true, false, true,
         "服务端地址已更改，请重新检查新版本", false},
        {"install without a staged package", "downloaded", true, false, false, false, true,
         "更新暂存文件不存在，请重新检查版本", false},
        {"install of a staged file that is gone", "downloaded", true, true, false, true, true,
         "更新暂存文件不存在，请重新检查版本", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PendingUpdate> p;
        if (c.with_pending) p = pending(new_program_, c.staged, c.other_server ? kOther : "");
        // The pending update still says it is staged, so the refusal depends on a look at the
        // disk.
        if (c.staged_file_gone) std::filesystem::remove(p->staged->path());
        put_state(c.state, std::move(p));
        auto answer = c.install ? try_install_update(handles(), true) : start_update_download(handles(), true);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message(), c.error);
        EXPECT_EQ(status().state, c.state);
        EXPECT_FALSE(service_->is_busy());
        updates_->with_state([&](UpdateState& s) { EXPECT_EQ(s.pending.has_value(), c.pending_after); });
        if (!c.pending_after) {
            // Dropping the pending update must take its staged file along; the case of another
            // server's update starts with one.
            EXPECT_TRUE(staged_files().empty());
        }
        put_state("idle", std::nullopt);
    }
    EXPECT_EQ(tasks_.launched(), 0);
}

TEST_F(UpdateDownload, AnInstallationWaitsForOtherJobsAndForPermission) {
    put_state("downloaded", pending(new_program_, true));
    {
        // The guard holds the busy flag until the end of this block, as another job would. The
        // attempt is then an error, but the update stays downloaded, and can_install turns true
        // again once the flag is free.
        BusyGuard scan = service_->try_begin_busy().value();
        auto refused = try_install_update(handles(), true);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), "正在扫描、上传或安装更新，请稍后重试");
        const UpdateStatus during = status();
        EXPECT_EQ(during.state, "downloaded");
        EXPECT_TRUE(during.busy);
        EXPECT_FALSE(during.can_install);
    }
    // Not asked for by the user and automatic installation off: the status, nothing else.
    use_server(server_.base_url(), /*auto_install=*/false);
    // With false the caller is not the user: an installation that is not allowed is then no error
    // but an answer with the unchanged status.
    auto unasked = try_install_update(handles(), false);
    ASSERT_TRUE(unasked.ok()) << unasked.error().chain();
    EXPECT_EQ(unasked->state, "downloaded");
    EXPECT_TRUE(unasked->can_install);
    EXPECT_FALSE(service_->is_busy());
    EXPECT_EQ(tasks_.launched(), 0);

    // Asked for: the installation holds the flag until the program ends.
    tasks_.hold();
    // The task is held back until release(), so "installing" and the taken flag can be read
    // without racing the installation.
    auto installing = try_install_update(handles(), true);
    ASSERT_TRUE(installing.ok()) << installing.error().chain();
    EXPECT_EQ(installing->state, "installing");
    EXPECT_EQ(installing->message, "签名已验证，空闲安装更新后自动重启");
    EXPECT_TRUE(service_->is_busy());
    EXPECT_FALSE(service_->try_begin_busy().ok());
    tasks_.release();
    tasks_.wait();
    EXPECT_EQ(status().state, "ready");
    EXPECT_EQ(program_bytes(), new_program_);
}

TEST_F(UpdateDownload, AFailedInstallationKeepsTheProgramAndFreesTheFlag) {
    const std::string script = "#!/bin/sh\nexit 0\n";
    struct Case {
        const char* name;
        std::string signed_bytes;
        std::optional<std::string> tampered;  // written over the staged file after staging
    };
    // The script carries a valid signature and fails for what it is; the second file no longer
    // matches the bytes that were signed. Having reached "downloaded" is thus not enough: the
    // installation judges the staged file again.
    const std::vector<Case> cases = {
        {"signed, but no executable of this platform", script, std::nullopt},
        {"staged file changed after verification", new_program_, new_program_ + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingUpdate p = pending(c.signed_bytes, true);
        if (c.tampered) test::write_file(p.staged->path(), *c.tampered);
        put_state("downloaded", std::move(p));
        ASSERT_TRUE(try_install_update(handles(), true).ok());
        tasks_.wait();
        const UpdateStatus after = status();
        EXPECT_EQ(after.state, "failed");
        EXPECT_EQ(after.error_kind, "install");
        EXPECT_EQ(after.message, "更新未安装成功；当前应用和本机数据已保留，请重新检查版本");
        EXPECT_FALSE(after.busy);
        // The guard returned here is a temporary that goes at the end of the statement, so the
        // flag is free for the next case.
        EXPECT_TRUE(service_->try_begin_busy().ok());
        updates_->with_state([](UpdateState& s) { EXPECT_FALSE(s.pending.has_value()); });
        EXPECT_EQ(program_bytes(), old_program_);
        EXPECT_TRUE(restarts().empty());
        EXPECT_TRUE(staged_files().empty());
    }
}

TEST_F(UpdateDownload, AServerChangeDuringTheDownloadDropsItsResult) {
    offer("1.0.0", new_program_);
    find_update();
    // Held before the start, so that the settings already name the other server when the download
    // task runs.
    tasks_.hold();
    ASSERT_TRUE(start_update_download(handles(), true).ok());
    CollectionServer other;
    use_server(other.base_url());
    tasks_.release();
    tasks_.wait();

    EXPECT_EQ(server_.request_count("GET", "downloads/updates/quillmarsh-1.0.0"), 1u);
    // Neither progress nor the package reached the new server's state; the download's hand-over
    // to the driver started the new server's own first check.
    const UpdateStatus after = status();
    // status() follows the configured server, so this is the other server's state; byte counts
    // left by the old download would show up here.
    EXPECT_EQ(after.state, "up_to_date");
    EXPECT_EQ(after.downloaded_bytes, 0u);
    EXPECT_EQ(after.total_bytes, std::nullopt);
    EXPECT_EQ(other.request_count("GET", "api/client-policy"), 1u);
    EXPECT_TRUE(staged_files().empty());
    EXPECT_EQ(program_bytes(), old_program_);
}

}  // namespace
}  // namespace qm
