/*
 * Calls setup_app on a FakeApp over a real archive in a temporary folder and checks both what it
 * started and what it left in the database. Settings are placed on disk first, as an earlier start
 * would leave them, and read back afterwards through a newly opened store. The tests pin which
 * failures end the setup: unreadable settings, the tray and the scheduler do, while a failed
 * start-at-login entry or a collector key that cannot be opened does not.
 */
#include "desktop/setup_app.h"

#include <gtest/gtest.h>

#include "desktop/prepare_archive.h"
#include "desktop_fakes.h"
#include "platform/secret_protector.h"
#include "store/settings.h"
#include "support/program_folders.h"
#include "support/temp_dir.h"

namespace qm {
namespace {


class SetupAppTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ProgramFolders folders{dir.path()};
    test::FakeApp fake;

    // The expected location is spelled out here instead of being taken from prepare_archive, so
    // the first test also checks where the archive lands.
    std::filesystem::path database() const { return dir / "data" / kArchiveFileName; }

    // Stores `settings` as a start before this one would have left them.
    void store_settings(const Settings& settings) {
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok());
        ASSERT_TRUE(save_settings_json(prepared->store, settings).ok());
    }
    // Has what collection needs: a key, a server and an enabled project. auto_upload and
    // start_at_login are left at their defaults, so finding them true later means setup_app turned
    // them on. The server address stays on this machine.
    Settings ready_settings() {
        Settings s = default_settings();
        s.collector_token = "collector-key";
        s.server_url = "https://127.0.0.1:9/";
        s.projects.push_back({(dir / "project").string(), "project", true, 48});
        return s;
    }
    // Reads from the database file and not from the running service, so a change that setup_app
    // made only in memory would not be seen here.
    Settings stored() {
        auto store = open_store(database());
        EXPECT_TRUE(store.ok());
        return load_settings(*store).value();
    }
};

TEST_F(SetupAppTest, FirstStartPreparesTheArchiveAndStartsEverything) {
    fake.app.arguments = {"/usr/bin/quillmarsh"};
    Status setup = setup_app(fake.app);
    ASSERT_TRUE(setup.ok()) << setup.error().chain();

    EXPECT_TRUE(std::filesystem::is_regular_file(database()));
    ASSERT_TRUE(fake.app.service);
    EXPECT_EQ(fake.app.service->database_path(), database());
    // The setup asks for a sync but leaves it to be picked up later: the request is set while no
    // job holds the service.
    EXPECT_TRUE(fake.app.service->sync_requested());
    EXPECT_FALSE(fake.app.service->is_busy());
    EXPECT_EQ(fake.app.service->status_text(), "");
    Settings s = stored();
    EXPECT_FALSE(s.auto_upload);
    EXPECT_FALSE(s.start_at_login);
    // The sum shows that start at login was left alone altogether, neither registered nor removed.
    EXPECT_EQ(fake.start_at_login->enables + fake.start_at_login->disables, 0);

    EXPECT_TRUE(fake.app.updates->startup_check_started().load());
    // The fake keeps the start-up check as a queued task, so it can be counted without waiting for
    // a network answer.
    EXPECT_EQ(fake.update_tasks.size(), 1u);
    EXPECT_EQ(fake.tray.builds, 1);
    EXPECT_EQ(fake.tray.spec.tooltip, "Quillmarsh \u00b7 提示词归档");
    ASSERT_EQ(fake.tray.spec.menu.size(), 4u);
    EXPECT_EQ(fake.tray.spec.menu[3], (TrayMenuItem{"quit", "退出", true}));
    EXPECT_FALSE(fake.tray.spec.icon);  // the test context has none
    EXPECT_NE(fake.windows.find("main"), nullptr);
    EXPECT_EQ(fake.scheduler_starts, 1);

    // Fires the handler that setup_app gave to the tray, which shows that the menu is connected to
    // the app's exit path.
    fake.tray.spec.on_menu_event("quit");
    EXPECT_EQ(fake.exits, std::vector<int>{0});
}

TEST_F(SetupAppTest, BackgroundStartShowsNoWindow) {
    // The flag comes after an argument the program does not know, which must not hide it.
    fake.app.arguments = {"/usr/bin/quillmarsh", "--x", "--background"};
    ASSERT_TRUE(setup_app(fake.app).ok());
    EXPECT_EQ(fake.windows.find("main"), nullptr);
    EXPECT_TRUE(fake.log.calls.empty());
    EXPECT_EQ(fake.tray.builds, 1);
    EXPECT_EQ(fake.scheduler_starts, 1);
}

TEST_F(SetupAppTest, BackgroundFlagMustBeExact) {
    // The flag counts only as a whole argument in exact case, at any position. A list holding
    // nothing else is true, so the first element is not skipped as a program name. A value, a
    // trailing space, a single dash or a stray byte after the flag makes it a different argument,
    // and an empty list gives false.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"quillmarsh"}, false},
        {{"quillmarsh", "--background"}, true},
        {{"--background"}, true},
        {{"quillmarsh", "a", "--background", "b"}, true},
        {{"quillmarsh", "--Background"}, false},
        {{"quillmarsh", "--background=1"}, false},
        {{"quillmarsh", "--background "}, false},
        {{"quillmarsh", "-background"}, false},
        {{"quillmarsh", std::string("--background\xff")}, false},
        {{}, false},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(has_background_flag(args), expected) << args.size();
}

TEST_F(SetupAppTest, ReadySettingsTurnOnCollectionAndStartAtLogin) {
    store_settings(ready_settings());
    ASSERT_TRUE(setup_app(fake.app).ok());
    Settings s = stored();
    EXPECT_TRUE(s.auto_upload);
    EXPECT_TRUE(s.start_at_login);
    // The setup rewrites the settings to switch the two options on, and the key has to survive
    // that round trip.
    EXPECT_EQ(s.collector_token, "collector-key");
    EXPECT_EQ(fake.start_at_login->enables, 1);
    EXPECT_EQ(fake.app.service->status_text(), "");
}

TEST_F(SetupAppTest, FailingStartAtLoginOnlySetsTheStatusText) {
    store_settings(ready_settings());
    fake.start_at_login->fail_text = "无法写入开机启动项";
    ASSERT_TRUE(setup_app(fake.app).ok());
    // The text joins a fixed sentence with the error's own message after the colon. The scheduler
    // check below confirms that the setup went on past this failure.
    EXPECT_EQ(fake.app.service->status_text(), "本机采集继续运行，但开机启动尚未注册：无法写入开机启动项");
    EXPECT_EQ(fake.scheduler_starts, 1);
}

TEST_F(SetupAppTest, UnreadableSettingsEndTheSetupBeforeAnythingStarts) {
    {
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok());
        // Goes through meta_set because save_settings_json would only ever write valid JSON.
        ASSERT_TRUE(meta_set(prepared->store, "config", "{not json").ok());
    }
    Status setup = setup_app(fake.app);
    ASSERT_FALSE(setup.ok());
    EXPECT_EQ(setup.error().message(), "本地配置格式无效");
    // The settings are read before the tray, scheduler, update check and window, so nothing has to
    // be undone when reading fails.
    EXPECT_EQ(fake.tray.builds, 0);
    EXPECT_EQ(fake.scheduler_starts, 0);
    EXPECT_TRUE(fake.update_tasks.empty());
    EXPECT_EQ(fake.windows.find("main"), nullptr);
}

TEST_F(SetupAppTest, AKeyThatCanNoLongerBeOpenedReadsAsNoKey) {
    store_settings(ready_settings());
    // Another user key: the stored key can no longer be opened.
    std::filesystem::remove(platform::SecretProtector::for_current_user()->key_file());
    // With the key file gone, protect has to create a new key. The stored collector key was sealed
    // with the old one and can no longer be opened.
    ASSERT_TRUE(platform::SecretProtector::for_current_user()->protect("other").ok());

    Status setup = setup_app(fake.app);
    ASSERT_TRUE(setup.ok()) << setup.error().chain();
    Settings s = stored();
    // The lost key reads as empty and collection stays off, since it needs a key, but the other
    // settings are kept: the server address below is still the stored one.
    EXPECT_EQ(s.collector_token, "");
    EXPECT_FALSE(s.auto_upload);
    EXPECT_EQ(s.server_url, "https://127.0.0.1:9/");
    EXPECT_EQ(fake.start_at_login->enables, 0);
    EXPECT_EQ(fake.scheduler_starts, 1);
}

TEST_F(SetupAppTest, TrayOrSchedulerFailuresEndTheSetup) {
    fake.tray.fail = true;
    Status tray = setup_app(fake.app);
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error().message(), "托盘图标无法创建");
    EXPECT_EQ(fake.scheduler_starts, 0);

    // A new FakeApp, because the first has already been taken partway through a setup. Both work
    // on the same archive folder.
    test::FakeApp again;
    again.app.start_scheduler = [](App&) { return Status(Error("后台调度无法启动")); };
    Status scheduler = setup_app(again.app);
    ASSERT_FALSE(scheduler.ok());
    EXPECT_EQ(scheduler.error().message(), "后台调度无法启动");
}

TEST_F(SetupAppTest, CommandsAreMadeWithTheManagedState) {
    // Filled while setup_app runs and compared afterwards. The handles must refer to the very
    // objects the app holds, so that commands and tray act on one shared state.
    CommandHandles seen;
    fake.app.make_commands = [&](CommandHandles handles) {
        seen = handles;
        return std::make_unique<test::EchoDispatcher>();
    };
    ASSERT_TRUE(setup_app(fake.app).ok());
    EXPECT_EQ(seen.service, fake.app.service);
    EXPECT_EQ(seen.updates, fake.app.updates);
    EXPECT_EQ(seen.update_app, fake.app.update_app);
    EXPECT_EQ(seen.pool, fake.app.pool);
    EXPECT_EQ(seen.start_at_login, fake.app.start_at_login);
    EXPECT_NE(fake.app.commands, nullptr);
}

}  // namespace
}  // namespace qm
