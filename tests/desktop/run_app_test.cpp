/*
 * Takes run_app from its arguments to its exit code on fakes handed in through a Desktop, with a
 * real archive in a temporary folder. The fixture's callbacks answer from its members and record
 * the outcome in exits, lines and scheduler_starts, which the tests read once run_app has
 * returned. A launch that is handed over ends before a shell is opened, and a failed setup ends
 * before the scheduler starts. The lock held in the fixture is used up by a successful run, so a
 * test that runs twice has to supply a new one.
 */
#include "desktop/run_app.h"

#include <gtest/gtest.h>

#include "desktop/prepare_archive.h"
#include "platform/update_key.h"
#include "desktop_fakes.h"
#include "store/settings.h"
#include "support/program_folders.h"
#include "support/temp_dir.h"

namespace qm {
namespace {


// The members are public so that a test can reach the loop behind the Shell interface and hook
// into its run. The log belongs to the fixture and outlives the shell, so calls can still be read
// after the shell is gone.
class FakeShell : public Shell {
public:
    explicit FakeShell(test::ShellLog& log) : windows_(log) {}
    EventLoop& loop() override { return loop_; }
    WindowHost& windows() override { return windows_; }
    TrayHost& tray() override { return tray_; }
    test::FakeLoop loop_;
    test::FakeWindowHost windows_;
    test::FakeTray tray_;
};

class FakeLock : public platform::InstanceLock {
public:
    // The number is never opened or read here; it only has to match the watched_fd check in the
    // first test.
    int socket_fd() const override { return 7; }
    void accept_pending(const std::function<void(const platform::SecondLaunch&)>& on_launch) override {
        // Reports one launch straight from the call without touching a socket. The launch carries
        // --background, yet the first test expects the window to be shown: the flag of a second
        // launch does not keep the window hidden.
        on_launch({{"quillmarsh", "--background"}, "/elsewhere"});
    }
};

class RunAppTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ProgramFolders folders{dir.path()};

    test::ShellLog log;
    // Not owned: run_app holds the shell. It stays null when a run ends before open_shell, and is
    // followed only while the loop runs; afterwards it is merely compared with null.
    FakeShell* shell = nullptr;
    std::vector<int> exits;
    std::vector<std::string> lines;
    int scheduler_starts = 0;
    // Moved out by single_instance, which leaves a null lock behind. Assign a fresh FakeLock
    // before a second successful run, or HandedOver to play the second launch.
    std::variant<std::unique_ptr<platform::InstanceLock>, platform::HandedOver> instance =
        std::make_unique<FakeLock>();
    std::optional<Error> instance_error;
    std::optional<Error> shell_error;

    void SetUp() override {
        // The collection server is a closed loopback port: the start-up check fails at once.
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok());
        Settings s = default_settings();
        s.server_url = "https://127.0.0.1:9/";
        // The prepared store is local to SetUp, so it is closed again before the test body calls
        // run_app.
        ASSERT_TRUE(save_settings_json(prepared->store, s).ok());
    }

    // The callbacks capture the fixture and read its members when they are called, not when the
    // Desktop is built. The fixture must therefore outlive the run, and an error set after this
    // call still takes effect.
    Desktop desktop() {
        Desktop d;
        d.single_instance = [this](const platform::SecondLaunch& self)
            -> Result<std::variant<std::unique_ptr<platform::InstanceLock>, platform::HandedOver>> {
            EXPECT_EQ(self.working_folder, "/work");
            // The error is returned before the move, so a failed attempt leaves the lock in place.
            if (instance_error) return *instance_error;
            return std::move(instance);
        };
        d.start_at_login = [](const std::filesystem::path& exe) {
            EXPECT_EQ(exe, "/usr/bin/quillmarsh");
            return std::make_unique<test::FakeStartAtLogin>();
        };
        d.commands = [](CommandHandles) { return std::make_unique<test::EchoDispatcher>(); };
        d.assets = std::make_shared<const AssetProvider>(product_asset_provider({}));
        d.open_shell = [this](App&) -> Result<std::unique_ptr<Shell>> {
            if (shell_error) return *shell_error;
            auto s = std::make_unique<FakeShell>(log);
            // The plain pointer is taken before ownership goes to the caller with the move below.
            shell = s.get();
            return std::unique_ptr<Shell>(std::move(s));
        };
        d.start_scheduler = [this](App&) {
            ++scheduler_starts;
            return ok();
        };
        // Records the code and returns instead of ending the process, so the test can check both
        // the recorded code and the value run_app returns.
        d.end_process = [this](int code) { exits.push_back(code); };
        d.print_line = [this](const std::string& line) { lines.push_back(line); };
        d.executable = "/usr/bin/quillmarsh";
        d.working_folder = "/work";
        return d;
    }
};

TEST_F(RunAppTest, FirstInstanceRunsSetupThenTheLoop) {
    std::vector<std::string> after_second_launch;
    Desktop d = desktop();
    // The capture copies the fixture's callback before the assignment replaces it, so calling open
    // reaches the old one and not this lambda again.
    d.open_shell = [this, open = d.open_shell, &after_second_launch](App& app) {
        auto opened = open(app);
        // While the loop runs, a second launch's hand-over arrives on the watched socket.
        shell->loop_.during_run = [this, &after_second_launch] {
            EXPECT_EQ(shell->loop_.watched_fd, 7);
            // Drops what the start itself logged, so the copy below holds the calls of the
            // hand-over alone.
            log.calls.clear();
            shell->loop_.readable();
            after_second_launch = log.calls;
        };
        return opened;
    };
    EXPECT_EQ(run_app({"quillmarsh"}, std::move(d)), 0);
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(scheduler_starts, 1);
    EXPECT_EQ(after_second_launch, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(RunAppTest, SecondInstanceEndsWithZeroBeforeAnythingElse) {
    instance = platform::HandedOver{};
    // SetUp has already created this folder. Removing it makes its absence after the run proof
    // that the second launch did not prepare an archive.
    std::filesystem::remove_all(dir / "data");
    EXPECT_EQ(run_app({"quillmarsh"}, desktop()), 0);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(shell, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    EXPECT_TRUE(lines.empty());
}

TEST_F(RunAppTest, TheDesktopsTrustReachesCommandsSchedulerAndUpdater) {
    struct Seen {
        std::string commands_ca, app_ca, updater_ca, policy_ca, key;
    };
    // Performs one complete run with the given key and returns what the command factory and the
    // scheduler callback saw. Both write to the local seen by reference, which holds because
    // run_app finishes before the lambda returns.
    auto run = [this](std::optional<std::string> key) {
        Seen seen;
        Desktop d = desktop();
        d.server_trust.ca_file = "/trust/ca.pem";
        d.update_public_key = std::move(key);
        d.commands = [&seen](CommandHandles handles) {
            seen.commands_ca = handles.sync.trust.ca_file;
            return std::make_unique<test::EchoDispatcher>();
        };
        d.start_scheduler = [&seen](App& app) {
            seen.app_ca = app.sync.trust.ca_file;
            seen.updater_ca = app.update_app->updater.ca_file;
            seen.policy_ca = app.update_app->policy_trust.ca_file;
            seen.key = app.update_app->updater.public_key;
            return ok();
        };
        // The lambda is called twice and the first run moves the lock out, so each run gets its
        // own.
        instance = std::make_unique<FakeLock>();
        EXPECT_EQ(run_app({"quillmarsh", "--background"}, std::move(d)), 0);
        return seen;
    };
    const Seen own = run("dGVzdCBrZXk=");
    for (const std::string& ca : {own.commands_ca, own.app_ca, own.updater_ca, own.policy_ca})
        EXPECT_EQ(ca, "/trust/ca.pem");
    EXPECT_EQ(own.key, "dGVzdCBrZXk=");
    // Without a key of its own the updater verifies with the configuration's, the build's.
    EXPECT_EQ(run(std::nullopt).key, platform::update_public_key());
}

TEST_F(RunAppTest, FailuresPrintOneLineAndEndWith101) {
    instance_error = Error("运行目录的属主不是当前用户");
    EXPECT_EQ(run_app({"quillmarsh"}, desktop()), 101);
    EXPECT_EQ(lines, std::vector<std::string>{"Quillmarsh 无法启动：运行目录的属主不是当前用户"});
    EXPECT_EQ(exits, std::vector<int>{101});

    // With the instance error gone the run gets past the lock and fails at the shell instead. The
    // lines are cleared because the fixture keeps adding to them across runs.
    instance_error.reset();
    instance = std::make_unique<FakeLock>();
    lines.clear();
    shell_error = Error("无法打开图形显示");
    EXPECT_EQ(run_app({"quillmarsh"}, desktop()), 101);
    EXPECT_EQ(lines, std::vector<std::string>{"Quillmarsh 无法启动：无法打开图形显示"});
}

TEST_F(RunAppTest, SetupFailureIsReportedOnOneLine) {
    {
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok());
        // Written below the settings layer, since save_settings_json would store well-formed text.
        // The opening brace is never closed, so parsing fails while the archive itself still
        // opens.
        ASSERT_TRUE(meta_set(prepared->store, "config", "{\n").ok());
    }
    EXPECT_EQ(run_app({"quillmarsh", "--background"}, desktop()), 101);
    ASSERT_EQ(lines.size(), 1u);
    // A setup failure has its own prefix, different from the one used for instance and shell
    // failures, but the exit code is 101 for all three.
    EXPECT_EQ(lines[0], "Failed to setup app: error encountered during setup hook: 本地配置格式无效");
    EXPECT_EQ(scheduler_starts, 0);
}

}  // namespace
}  // namespace qm
