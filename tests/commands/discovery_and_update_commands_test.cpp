/*
 * Checks the commands that list local Codex sessions and those that drive updates. Discovery reads
 * session files below the stored codex_home, so settings are saved before the call. The bed keeps
 * background update tasks in held_tasks, which lets a test look at the state right after a command
 * has started one. Update tests also set the shared state directly through with_state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "command_bed.h"
#include "updates/update_status.h"

namespace qm {
namespace {

using nlohmann::json;

class DiscoveryCommands : public test::CommandBed {};

TEST_F(DiscoveryCommands, ListTheSessionsOfTheStoredCodexFolder) {
    save();
    test::SessionFile file = codex.session("2025-03-01T08:15:30");
    test::SessionMeta meta;
    // The trailing slash is dropped in both answers, and the project's name is the last part of
    // the path. A discovered project starts disabled with a 48 hour window.
    meta.cwd = "/srv/alpha/";
    meta.title = "Refactor";
    file.header(meta);
    EXPECT_EQ(ok_text("discover_projects"), "[{\"path\":\"/srv/alpha\",\"name\":\"alpha\",\"enabled\":false,\"lookback_hours\":48}]");
    const json conversations = json::parse(ok_text("discover_conversations"));
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0]["session_id"], file.uuid());
    EXPECT_EQ(conversations[0]["title"], "Refactor");
    EXPECT_EQ(conversations[0]["project"], "/srv/alpha");
}

TEST_F(DiscoveryCommands, NoCodexFolderListsNothing) {
    // A missing folder gives an empty list and not an error.
    archive.settings().codex_home = (archive.dir() / "nowhere").string();
    save();
    EXPECT_EQ(ok_text("discover_projects"), "[]");
    EXPECT_EQ(ok_text("discover_conversations"), "[]");
}

class UpdateCommands : public test::CommandBed {
protected:
    // The commands read the stored settings, so a record has to exist before the first call.
    UpdateCommands() { save(); }
    std::string state() { return snapshot_update_status(*updates, *service).state; }
    // Counts the tasks waiting in the bed, under the mutex that guards the list.
    std::size_t held() {
        std::lock_guard lock(held_mutex);
        return held_tasks.size();
    }
};

TEST_F(UpdateCommands, CheckUpdateStartsACheckAndAnswersAtOnce) {
    const json status = json::parse(ok_text("check_update"));
    EXPECT_EQ(status["state"], "checking");
    // One task is held and never finished, so the state stays at checking for the second call.
    EXPECT_EQ(held(), 1u);
    // A second check while one works starts nothing.
    EXPECT_EQ(json::parse(ok_text("check_update"))["state"], "checking");
    EXPECT_EQ(held(), 1u);
}

TEST_F(UpdateCommands, InstallUpdateDownloadsWhatIsAvailableAndInstallsOnlyWhatIsDownloaded) {
    // Nothing found yet: the installation's own refusal.
    EXPECT_EQ(error_text("install_update"), "更新尚未下载完成，请稍后重试");
    EXPECT_EQ(held(), 0u);

    state();  // the state belongs to the configured server now
    // The state is put in by hand after state() has tied it to the server. In the other order,
    // reading the status could reset it as one that belongs to another server.
    updates->with_state([&](UpdateState& s) {
        s.status.state = update_state::kAvailable;
        PendingUpdate pending;
        pending.update.version = "9.0.0";
        pending.server_base = server.base_url();
        s.pending = std::move(pending);
    });
    const json status = json::parse(ok_text("install_update"));
    EXPECT_EQ(status["state"], "downloading");
    EXPECT_EQ(held(), 1u);
    // The wish to install is kept in the state while the download is still pending.
    updates->with_state([&](UpdateState& s) { EXPECT_TRUE(s.install_requested); });
}

TEST_F(UpdateCommands, UpdateStatusFollowsAChangedServer) {
    updates->with_state([&](UpdateState& s) {
        s.server = server.base_url();
        s.status.state = update_state::kUpToDate;
    });
    EXPECT_EQ(json::parse(ok_text("update_status"))["state"], "up_to_date");
    // The state still names the old server, so its up_to_date says nothing about the new one and
    // the answer falls back to the default status.
    archive.settings().server_url = "https://elsewhere.test/";
    save();
    EXPECT_EQ(ok_text("update_status"), update_status_json(default_update_status()));
}

}  // namespace
}  // namespace qm
