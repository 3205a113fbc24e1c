/*
 * Runs the activity commands through the real dispatcher: runtime status, upload history, scan and
 * upload. Settings are edited in memory on the archive, so save() has to come before the command
 * that should see them. Rows, stored times and session files are then planted, and the answers are
 * compared as exact JSON text where key order matters, or parsed where it does not.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "command_bed.h"
#include "common/server_address.h"
#include "common/time_text.h"
#include "scheduler/scheduler.h"
#include "store/target_binding.h"

namespace qm {
namespace {

using nlohmann::json;
using test::kHourMs;
using test::kNowMs;

class ActivityCommands : public test::CommandBed {
protected:
    ActivityCommands() {
        std::filesystem::create_directories(archive.dir() / "proj");
        // The canonical path resolves symbolic links, and the same string is used for the project
        // setting and for the session's working folder, so the two match.
        project = std::filesystem::canonical(archive.dir() / "proj").string();
        archive.settings().projects = {{project, "Proj", true, kDefaultLookbackHours}};
    }

    // A session in the project folder with one user prompt an hour before now.
    void one_session(const std::string& text) {
        test::SessionFile file = codex.session("2027-01-10T00:00:00");
        test::SessionMeta meta;
        meta.cwd = project;
        file.header(meta);
        // The clock stands at 08:00 on 2027-01-15, so the prompt is stamped 07:00 that day.
        file.user_response({text}, rfc3339_millis(test::at_ms(kNowMs - kHourMs)));
    }
    // The binding is worked out from the settings as they are at the call, and the stored upload
    // times are keyed by it.
    std::string binding() { return target_binding(archive.settings()).value(); }

    std::string project;
};

TEST_F(ActivityCommands, RuntimeStatusReadsWithoutTakingAnything) {
    save();
    EXPECT_EQ(ok_text("runtime_status"), "{\"busy\":false,\"last_scan\":null,\"next_upload\":null,\"message\":\"\"}");

    // Stored upload times count only with automatic upload on; last_scan comes back as stored.
    ASSERT_TRUE(meta_set(archive.store(), upload_success_key(binding()), "2027-01-15T08:00:00+00:00").ok());
    ASSERT_TRUE(meta_set(archive.store(), upload_attempt_key(binding()), "2027-01-15T07:00:00+00:00").ok());
    ASSERT_TRUE(meta_set(archive.store(), "last_scan", "not really a time").ok());
    service->set_status_text("扫描完成");
    auto busy = service->try_begin_busy();
    ASSERT_TRUE(busy.ok());
    // Both upload times are stored by now, yet next_upload is null because automatic upload is
    // still off.
    EXPECT_EQ(ok_text("runtime_status"),
              "{\"busy\":true,\"last_scan\":\"not really a time\",\"next_upload\":null,\"message\":\"扫描完成\"}");
    busy->release();

    archive.settings().auto_upload = true;
    save();
    // With a success at 08:00 and an attempt at 07:00 the answer is 09:00, an hour after the
    // success. The times were stored before auto_upload was switched on, so this also needs the
    // binding to stay the same across that switch.
    EXPECT_EQ(json::parse(ok_text("runtime_status"))["next_upload"], "2027-01-15T09:00:00+00:00");
}

TEST_F(ActivityCommands, NextUploadWithoutStoredTimesIsNow) {
    archive.settings().auto_upload = true;
    save();
    // Moving the clock off its default shows that the answer follows the clock at the time of the
    // call.
    now_ms = kNowMs + 1234;
    EXPECT_EQ(json::parse(ok_text("runtime_status"))["next_upload"],
              next_upload_at(test::at_ms(kNowMs + 1234), std::nullopt, std::nullopt));
}

TEST_F(ActivityCommands, RuntimeStatusRefusesAnAddressThatDoesNotNormalise) {
    archive.settings().server_url = "ftp://collector.test/";
    save();
    // The expected text comes from the same normaliser, so this checks that its message reaches
    // the caller unchanged, whatever its wording.
    EXPECT_EQ(error_text("runtime_status"), normalize_server_url("ftp://collector.test/").error().message());
}

TEST_F(ActivityCommands, UploadHistoryAnswersTheNewestThirtyRuns) {
    save();
    EXPECT_EQ(ok_text("upload_history"), "[]");
    // 31 runs, one more than the answer holds. The numbers 10 to 40 all have two digits, so they
    // fit as seconds and sort correctly as text; the newest thirty are 40 down to 11, and run-10
    // drops out.
    for (int i = 10; i <= 40; ++i) {
        archive.exec("INSERT INTO runs VALUES('run-" + std::to_string(i) + "','2027-01-01T00:00:" + std::to_string(i) +
                     ".000Z','uploaded'," + std::to_string(i) + ",'已上传 \"" + std::to_string(i) + "\"','https://x/')");
    }
    const auto runs = nlohmann::ordered_json::parse(ok_text("upload_history"));
    ASSERT_EQ(runs.size(), 30u);
    // The quotes in the stored message must come back escaped.
    EXPECT_EQ(runs.front().dump(), "{\"id\":\"run-40\",\"started_at\":\"2027-01-01T00:00:40.000Z\",\"status\":\"uploaded\","
                                   "\"count\":40,\"message\":\"已上传 \\\"40\\\"\",\"document_url\":\"https://x/\"}");
    EXPECT_EQ(runs.back()["id"], "run-11");
}

TEST_F(ActivityCommands, ScanPromptsAnswersTheSummaryAndRefusesWhileBusy) {
    save();
    one_session("first prompt");
    EXPECT_EQ(ok_text("scan_prompts"), "{\"files\":1,\"added\":1,\"sanitized\":0,\"skipped\":0,\"warnings\":[]}");
    const json status = json::parse(ok_text("runtime_status"));
    EXPECT_EQ(status["last_scan"], "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(status["message"], "扫描完成，新增 1 条，净化 0 条");

    // The test takes the busy slot itself, standing in for a running upload. Both commands must
    // then refuse without touching the status text or freeing a slot they do not hold.
    auto upload = service->try_begin_busy();
    ASSERT_TRUE(upload.ok());
    service->set_status_text("正在上传");
    EXPECT_EQ(error_text("scan_prompts"), "正在扫描、上传或安装更新，请稍后重试");
    EXPECT_EQ(error_text("upload_now"), "正在扫描、上传或安装更新，请稍后重试");
    EXPECT_EQ(service->status_text(), "正在上传");
    EXPECT_TRUE(service->is_busy());
}

TEST_F(ActivityCommands, UploadNowAnswersTheRunItMade) {
    archive.settings().collector_token = std::string(test::CollectionServer::kDefaultCollectorKey);
    save();
    one_session("a prompt to upload");
    const json runs = json::parse(ok_text("upload_now"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["status"], "uploaded");
    EXPECT_EQ(runs[0]["count"], 1);
    EXPECT_EQ(runs[0]["document_url"], server.base_url());
    EXPECT_EQ(server.stored_prompts().size(), 1u);
    // The history must hold exactly the run that upload_now returned, field for field.
    EXPECT_EQ(json::parse(ok_text("upload_history")), runs);
    // Nothing left: the upload makes no run.
    EXPECT_EQ(ok_text("upload_now"), "[]");
}

}  // namespace
}  // namespace qm
