#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "command_bed.h"
#include "store/settings.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Calls = std::vector<std::string>;

// Serves both as the key that goes into the store and as the value expected back from it, since
// answers carry an empty key instead.
constexpr const char* kKey = "qmk_test_key";

class ConfigCommands : public test::CommandBed {
protected:
    // The folder has to exist before canonical() runs, because that call throws on a missing path.
    // It also resolves symbolic links in the temporary path.
    ConfigCommands() {
        std::filesystem::create_directories(archive.dir() / "proj");
        project = std::filesystem::canonical(archive.dir() / "proj").string();
    }

    // Reads the record back from the store, not from archive.settings(), which is the copy a test
    // edits before save(). A load error fails the test but still returns default settings, so the
    // caller's comparisons can go on.
    Settings stored() {
        auto s = load_settings(archive.store());
        EXPECT_TRUE(s.ok()) << s.error().chain();
        return s.ok() ? *s : Settings{};
    }
    // The raw column text, for tests that must show the record was not rewritten at all.
    std::string stored_text() { return archive.rows("SELECT value FROM meta WHERE key='config'"); }

    // What the page sends: the archive's settings with one project, on or off, and `key`.
    static std::string args_for(Settings s) { return "{\"config\":" + settings_to_json(s) + "}"; }
    // Works on a copy, so archive.settings() stays as it was until a test assigns the result. The
    // project list is replaced, not extended, and the default key is empty, as it is when the page
    // does not retype it.
    Settings with_project(bool enabled, std::string key = "") {
        Settings s = archive.settings();
        s.projects = {{project, "Proj", enabled, kDefaultLookbackHours}};
        s.collector_token = std::move(key);
        return s;
    }
    // A record stored with a key and one enabled project, the entry on, as after a first save.
    void store_configured() {
        // The login entry is set directly at the end, not by a command. That leaves login->calls()
        // empty, so tests that start here expect just the calls of their own save.
        archive.settings() = with_project(true, kKey);
        archive.settings().start_at_login = archive.settings().auto_upload = true;
        save();
        login->set_enabled(true);
    }

    std::string project;
};

// The expected view is built from the same settings with the key emptied and token_configured
// raised. Comparing the whole text also fixes the order of the keys.
TEST_F(ConfigCommands, GetConfigAnswersTheViewWithoutTheKey) {
    archive.settings().collector_token = kKey;
    save();
    Settings view = archive.settings();
    view.collector_token = "";
    view.token_configured = true;
    EXPECT_EQ(ok_text("get_config"), settings_to_json(view));
}

TEST_F(ConfigCommands, ANewKeyAndAnEnabledProjectSwitchTheEntryOnBeforeTheSave) {
    const std::string answer = ok_text("save_config", args_for(with_project(true, kKey)));
    // The entry starts off, so the read finds a difference and one enable follows.
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "enable"}));
    EXPECT_TRUE(login->enabled());
    const json view = json::parse(answer);
    EXPECT_EQ(view["collector_token"], "");
    EXPECT_EQ(view["token_configured"], true);
    // Key and enabled project together make both flags true. They are worked out by the save:
    // NothingEnabledSwitchesTheEntryOffWhateverThePageSends shows that values from the page are
    // replaced.
    EXPECT_EQ(view["auto_upload"], true);
    EXPECT_EQ(view["start_at_login"], true);
    // save_config answers the same text as a later get_config, so the page can take either as its
    // current view.
    EXPECT_EQ(answer, ok_text("get_config"));
    EXPECT_EQ(stored().collector_token, kKey);
    EXPECT_TRUE(stored().start_at_login);
}

TEST_F(ConfigCommands, AnEmptyKeyKeepsTheStoredOneAndStillCounts) {
    archive.settings().collector_token = kKey;
    save();
    // The page sends an empty key here. It must not erase the stored one, and the stored one must
    // count as a key when the flags are worked out; otherwise the entry would stay off.
    ok_text("save_config", args_for(with_project(true)));
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "enable"}));
    EXPECT_EQ(stored().collector_token, kKey);
    EXPECT_TRUE(stored().auto_upload);
}

TEST_F(ConfigCommands, NothingEnabledSwitchesTheEntryOffWhateverThePageSends) {
    store_configured();
    // The key is still stored, so the missing enabled project alone has to turn both flags off.
    Settings off = with_project(false);
    off.auto_upload = off.start_at_login = true;  // replaced
    const json view = json::parse(ok_text("save_config", args_for(off)));
    EXPECT_EQ(view["auto_upload"], false);
    EXPECT_EQ(view["start_at_login"], false);
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "disable"}));
    EXPECT_FALSE(login->enabled());
    EXPECT_FALSE(stored().auto_upload);
    EXPECT_FALSE(stored().start_at_login);
}

TEST_F(ConfigCommands, AnEntryAlreadyRightIsOnlyRead) {
    store_configured();
    ok_text("save_config", args_for(with_project(true)));
    // The entry is already on and is wanted on, so the save stops after the read and makes no
    // needless change to it.
    EXPECT_EQ(login->calls(), Calls{"is_enabled"});
    EXPECT_TRUE(login->enabled());
}

// Refusals before anything is stored put the entry back as it was.
TEST_F(ConfigCommands, ARefusedSaveSetsTheEntryBack) {
    archive.settings().collector_token = kKey;  // stored, but no rule yet: the entry is off
    save();
    const std::string before = stored_text();

    // A new address with an empty key is refused: the stored key belongs to the old server and is
    // not carried over to another one.
    Settings moved = with_project(true);
    moved.server_url = "https://elsewhere.test/";
    EXPECT_EQ(error_text("save_config", args_for(moved)), "更换服务端网址后，请重新填写本人的采集密钥；旧设置未更改");
    // The enable comes before the record is checked, so the refusal has to undo it with a disable.
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "enable", "disable"}));
    EXPECT_FALSE(login->enabled());

    // Zero hours passes argument parsing, since it is a valid number, and is refused later by the
    // check of the settings themselves.
    Settings invalid = with_project(true);
    invalid.projects[0].lookback_hours = 0;
    EXPECT_EQ(error_text("save_config", args_for(invalid)), "项目的回溯时长必须大于 0，或选择全部历史");
    EXPECT_FALSE(login->enabled());

    // The busy flag stays taken while scan lives, here to the end of the test.
    auto scan = service->try_begin_busy();
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(error_text("save_config", args_for(with_project(true))), "正在扫描、上传或安装更新，请稍后重试");
    EXPECT_FALSE(login->enabled());
    // Three refused saves, each with is_enabled, enable and disable, give 3 x 3 = 9 calls. Even
    // the busy refusal comes after the entry was switched.
    EXPECT_EQ(login->calls().size(), 9u);
    EXPECT_EQ(stored_text(), before);
}

// The record holds start at login from an earlier save while the entry is off (removed outside the
// program): a refused save still puts the entry back off.
TEST_F(ConfigCommands, ARefusedSaveSetsTheEntryBackWhateverAnEarlierSaveStored) {
    store_configured();
    login->set_enabled(false);
    const std::string before = stored_text();
    Settings invalid = with_project(true);
    invalid.projects[0].lookback_hours = 0;
    EXPECT_EQ(error_text("save_config", args_for(invalid)), "项目的回溯时长必须大于 0，或选择全部历史");
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "enable", "disable"}));
    EXPECT_FALSE(login->enabled());
    EXPECT_EQ(stored_text(), before);
}

// A failure after update_settings stored the record leaves the entry as the record says.
TEST_F(ConfigCommands, AFailureAfterTheRecordIsStoredKeepsTheNewEntry) {
    // The trigger makes the insert into collection_windows fail, a step that comes after the
    // settings record is written. This gives a save that fails late.
    archive.exec("CREATE TRIGGER refuse BEFORE INSERT ON collection_windows BEGIN SELECT RAISE(ABORT,'refused'); END");
    const CommandAnswer a = call("save_config", args_for(with_project(true, kKey)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "refused");
    EXPECT_TRUE(stored().start_at_login);
    // No disable follows. The stored record already says start_at_login, so undoing the entry
    // would make the two disagree.
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "enable"}));
    EXPECT_TRUE(login->enabled());
}

TEST_F(ConfigCommands, FacilityErrorsStoreNothing) {
    const std::string before = stored_text();
    // With the read failing, the save ends before it tries to change anything.
    login->fail_read = "没有权限";
    EXPECT_EQ(error_text("save_config", args_for(with_project(true, kKey))), "无法读取开机启动状态：没有权限");
    login->fail_read.reset();
    login->fail_enable = "磁盘已满";
    EXPECT_EQ(error_text("save_config", args_for(with_project(true, kKey))), "无法修改开机启动：磁盘已满");
    EXPECT_EQ(stored_text(), before);
    // The first save adds one read; the second adds a read and the failed enable. No disable
    // follows, as the entry never changed.
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "is_enabled", "enable"}));
}

TEST_F(ConfigCommands, OverlappingSavesTakeTurns) {
    // The first save is held inside its read of the login entry until the test fulfils release.
    // The test thread and the job both touch reads, so it is atomic.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    login->before_read = [&] {
        // Just the first read waits. The second save passes straight through once its turn comes.
        if (reads++ == 0) released.wait();
    };
    std::promise<CommandAnswer> first, second;
    ASSERT_TRUE(dispatcher().invoke("save_config", args_for(with_project(true, kKey)),
                                    [&](CommandAnswer a) { first.set_value(std::move(a)); }));
    while (reads.load() == 0) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(dispatcher().invoke("save_config", args_for(with_project(false)),
                                    [&](CommandAnswer a) { second.set_value(std::move(a)); }));
    // The second save waits for the first before it reads the entry.
    std::this_thread::sleep_for(200ms);
    // Still one read, so the second save has not started its own read. Without turns it could read
    // the entry while the first save was about to change it.
    EXPECT_EQ(reads.load(), 1);
    release.set_value();
    auto f1 = first.get_future();
    auto f2 = second.get_future();
    ASSERT_EQ(f1.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(f1.get().ok);
    EXPECT_TRUE(f2.get().ok);
    // The calls of the two saves do not mix: the first enables, then the second finds the entry on
    // and disables it. The final entry therefore matches the record stored last.
    EXPECT_EQ(login->calls(), (Calls{"is_enabled", "enable", "is_enabled", "disable"}));
    EXPECT_EQ(login->enabled(), stored().start_at_login);
}

TEST_F(ConfigCommands, SetAutoInstallUpdatesRewritesOnlyThatFlag) {
    // A record validation would refuse is written back as it is.
    archive.settings().collector_token = kKey;
    archive.settings().daily_time = "not a time";
    save();
    // The expected record starts from what the store gives back, then changes one flag. Comparing
    // whole settings would reveal a lost key or a corrected daily_time.
    Settings expected = stored();
    expected.auto_install_updates = false;
    EXPECT_EQ(ok_text("set_auto_install_updates", "{\"enabled\":false}"), "null");
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(json::parse(ok_text("get_config"))["auto_install_updates"], false);

    auto scan = service->try_begin_busy();
    // This command takes the busy flag too, so a running job blocks it and the flag stays false.
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(error_text("set_auto_install_updates", "{\"enabled\":true}"), "正在扫描、上传或安装更新，请稍后重试");
    EXPECT_EQ(stored(), expected);
}

TEST_F(ConfigCommands, CheckServerBindsTheTargetAndSyncsWithdrawals) {
    // The address as typed, without its trailing slash: the answer shows it as stored.
    const std::string typed = server.base_url().substr(0, server.base_url().size() - 1);
    archive.settings().server_url = typed;
    archive.settings().collector_token = kKey;
    save();
    // The withdrawal must be on the server before the check, which fetches it and writes it to
    // server_withdrawals.
    server.add_withdrawal("p1", "f1");
    EXPECT_EQ(ok_text("check_server"), "{\"available\":true,\"authenticated\":true,\"message\":"
                                       "\"服务端连接成功，已同步撤回状态；尚未上传正文\",\"executable\":\"" + typed + "\"}");
    EXPECT_NE(archive.rows("SELECT value FROM meta WHERE key='server_identity'"), "");
    EXPECT_EQ(archive.rows("SELECT id,fingerprint FROM server_withdrawals"), "p1|f1");

    // A server without withdrawals still passes the check; the message alone tells the page that
    // nothing was synced.
    server.set_withdrawals_offered(false);
    EXPECT_EQ(json::parse(ok_text("check_server"))["message"], "服务端连接成功，但暂不支持撤回状态同步；尚未上传正文");

    auto scan = service->try_begin_busy();
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(error_text("check_server"), "正在扫描、上传或安装更新，请稍后重试");
}

TEST_F(ConfigCommands, CheckServerWithoutAKeyChangesNothing) {
    save();
    EXPECT_EQ(error_text("check_server"), "请先填写本人账号的采集密钥");
    // The missing key is found before any request goes out, so no identity or binding can be
    // written either.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(archive.rows("SELECT key FROM meta WHERE key IN ('server_identity','server_binding')"), "");
}

}  // namespace
}  // namespace qm
