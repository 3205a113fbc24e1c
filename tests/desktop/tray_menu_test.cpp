/*
 * Checks the tray's rows and what happens when one is chosen. Show and quit take effect before the
 * handler returns, so their results are checked at once. Scan and upload run on the pool and leave
 * their outcome, success or error, as the service's status text, which the tests wait for.
 */
#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/prepare_archive.h"
#include "desktop_fakes.h"
#include "support/program_folders.h"
#include "support/temp_dir.h"

namespace qm {
namespace {


// A real archive on default settings and an empty Codex folder.
class TrayTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ProgramFolders folders{dir.path()};
    test::FakeApp fake;

    void SetUp() override {
        std::filesystem::create_directories(dir / "codex");
        auto prepared = prepare_archive();
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        // setup_app does not run in these tests, so the fixture supplies the service that the menu
        // actions work on.
        fake.app.service = std::make_shared<Service>(prepared->database_path);
    }

    // Waits until there is a text and no job is running, for at most 500 rounds of 20 ms, about 10
    // seconds. After that it returns whatever text is there, so a stuck job shows up as a failed
    // comparison and not as a hang.
    std::string status_once_settled() {
        for (int i = 0; i < 500 && (fake.app.service->status_text().empty() || fake.app.service->is_busy()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fake.app.service->status_text();
    }
};

TEST_F(TrayTest, FourItemsInOrder) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const TrayMenuRow& r : tray_menu_rows()) rows.emplace_back(r.id, r.label);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"show", "打开 Quillmarsh"}, {"scan", "扫描提示词"}, {"upload", "立即上传"}, {"quit", "退出"}}));
    auto item = build_tray_menu_items(fake.app, "scan", "扫描提示词");
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(*item, (TrayMenuItem{"scan", "扫描提示词", true}));
    // An item without an id is refused, since the id is what the event handler acts on.
    EXPECT_FALSE(build_tray_menu_items(fake.app, "", "x").ok());
}

TEST_F(TrayTest, ShowQuitAndUnknownItems) {
    handle_tray_menu_event(fake.app, "show");
    EXPECT_NE(fake.windows.find("main"), nullptr);
    // Ids are matched in exact case, and an unknown or empty one is ignored.
    handle_tray_menu_event(fake.app, "Quit");
    handle_tray_menu_event(fake.app, "");
    EXPECT_TRUE(fake.exits.empty());
    handle_tray_menu_event(fake.app, "quit");
    EXPECT_EQ(fake.exits, std::vector<int>{0});
}

TEST_F(TrayTest, ScanRunsOnThePoolAndLeavesItsSummary) {
    handle_tray_menu_event(fake.app, "scan");
    EXPECT_EQ(status_once_settled(), "扫描完成，新增 0 条，净化 0 条");
}

TEST_F(TrayTest, UploadThatCannotRunLeavesTheUploadsError) {
    handle_tray_menu_event(fake.app, "upload");
    EXPECT_EQ(status_once_settled(), "请先选择要追踪的项目或对话");
}

TEST_F(TrayTest, AJobWhileAnotherRunsLeavesTheBusyText) {
    // Held to the end of the test, so both passes find the service busy.
    auto guard = fake.app.service->try_begin_busy();
    ASSERT_TRUE(guard.ok());
    for (bool upload : {false, true}) {
        // Cleared so that the second pass cannot succeed on the text left by the first.
        fake.app.service->set_status_text("");
        run_tray_action(*fake.app.service, upload, now());
        EXPECT_EQ(fake.app.service->status_text(), kBusyText);
    }
}

}  // namespace
}  // namespace qm
