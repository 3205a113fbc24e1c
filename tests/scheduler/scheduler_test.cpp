/*
 * Drives scheduler_pass with a settable clock and counting stub jobs, to pin down when a pass
 * uploads, scans or does nothing. The fixture saves its Settings to a database in a temporary
 * folder and hands the pass only the service and the jobs, so a test that changes settings must
 * save them before the next pass. Times kept in the meta table carry over between passes and
 * decide what is due.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include "common/time_text.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/target_binding.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// In UTC this is 2027-01-15T08:00:00, the origin of the times written out in the tests.
constexpr std::int64_t kStart = 1'800'000'000'000;

class SchedulerTest : public ::testing::Test {
protected:
    // Members are built in the order declared: dir comes first because config and db take their
    // paths from it, and db precedes the service that uses it.
    test::TempDir dir;
    test::EnvVar config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    std::filesystem::path db = dir / "quillmarsh.sqlite";
    Service service{db};
    std::int64_t clock_ms = kStart;
    int uploads = 0, scans = 0;
    bool upload_fails = false;
    SchedulerJobs jobs;
    Settings settings = default_settings();

    void SetUp() override {
        settings.server_url = "https://collector.test/";
        settings.collector_token = "qmk_key";
        settings.projects = {{"/p", "P", true, 48}};
        save(settings);
        jobs.clock = [this] { return *Instant::from_ms(clock_ms); };
        jobs.upload = [this](Service&, Instant) -> Result<bool> {
            ++uploads;
            // Moving the clock during the upload keeps start and end apart, so that the attempt is
            // stored as 08:00:00 and the success as 08:00:02.
            clock_ms += 2000;  // the run takes a while
            return upload_fails;
        };
        jobs.scan = [this](Service&, Instant) -> Status {
            ++scans;
            return ok();
        };
    }
    Store store() { return std::move(open_store(db).value()); }
    void save(const Settings& s) {
        Store st = store();
        ASSERT_TRUE(save_settings_json(st, s).ok());
    }
    std::optional<std::string> meta(const std::string& key) {
        Store st = store();
        return meta_get(st, key).value();
    }
    void set_meta(const std::string& key, const std::string& value) {
        Store st = store();
        ASSERT_TRUE(meta_set(st, key, value).ok());
    }
    std::string binding() { return target_binding(settings).value(); }
    void pass_at(std::int64_t seconds_after_start) {
        clock_ms = kStart + seconds_after_start * 1000;
        scheduler_pass(service, jobs);
    }
};

TEST_F(SchedulerTest, FirstPassUploadsThenTheIntervalsDecide) {
    pass_at(0);  // the request flag starts set
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(meta(upload_attempt_key(binding())), "2027-01-15T08:00:00+00:00");
    EXPECT_EQ(meta(upload_success_key(binding())), "2027-01-15T08:00:02+00:00");
    EXPECT_FALSE(service.sync_requested());

    set_meta("last_scan", rfc3339_millis(*Instant::from_ms(kStart)));
    pass_at(100);  // nothing due: the last scan is too recent
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(scans, 0);
    pass_at(300);
    EXPECT_EQ(scans, 1);
    pass_at(3601);  // 3599 s after the success: not yet
    EXPECT_EQ(uploads, 1);
    pass_at(3602);
    EXPECT_EQ(uploads, 2);

    service.request_sync();
    pass_at(3603);
    EXPECT_EQ(uploads, 3);
}

TEST_F(SchedulerTest, FailedRunRetriesAfterFiveMinutes) {
    upload_fails = true;
    pass_at(0);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(service.status_text(), "同步未全部确认，待上传内容已保留，5 分钟后自动重试");
    EXPECT_EQ(meta(upload_success_key(binding())), std::nullopt);
    pass_at(299);
    EXPECT_EQ(uploads, 1);
    // The five minutes run from the start of the attempt at 0 s, not from its end at 2 s;
    // otherwise 300 s would be too early.
    pass_at(300);
    EXPECT_EQ(uploads, 2);
}

TEST_F(SchedulerTest, FutureTimes) {
    // The request flag starts set and would cause an upload by itself; clearing it leaves the
    // stored times to decide.
    service.take_sync_request();
    set_meta(upload_success_key(binding()), "2027-01-15T09:00:00+00:00");  // an hour ahead: long past
    set_meta("last_scan", "2027-01-15T09:00:00.000Z");
    pass_at(0);
    EXPECT_EQ(uploads, 1);


    // The scan rule alone (collection not ready): a last scan an hour ahead holds scans off until
    // it is 300 s past.
    settings.collector_token.clear();
    save(settings);
    pass_at(10);
    pass_at(3600 + 299);
    EXPECT_EQ(scans, 0);
    pass_at(3600 + 300);
    EXPECT_EQ(scans, 1);
}

TEST_F(SchedulerTest, UnreadableLastScanScansEveryPassThatDoesNotUpload) {
    settings.collector_token.clear();  // not ready: never uploads
    save(settings);
    // This is no time at all, so no interval can be measured from it, and passes just 30 s apart
    // scan each time.
    set_meta("last_scan", "yesterday");
    pass_at(0);
    pass_at(30);
    pass_at(60);
    EXPECT_EQ(scans, 3);
    EXPECT_EQ(uploads, 0);
}

TEST_F(SchedulerTest, InvalidAddressAndBusyFlag) {
    settings.server_url = "http://example.com/";
    save(settings);
    pass_at(0);
    EXPECT_EQ(service.status_text(), "公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址");
    EXPECT_EQ(uploads + scans, 0);

    service.set_status_text("before");
    service.request_sync();
    // While the guard lives the service counts as busy, and the pass must neither run a job,
    // change the status nor use up the request.
    auto guard = service.try_begin_busy();
    ASSERT_TRUE(guard.ok());
    pass_at(30);
    EXPECT_EQ(uploads + scans, 0);
    EXPECT_EQ(service.status_text(), "before");
    EXPECT_TRUE(service.sync_requested());
}

TEST_F(SchedulerTest, LoopPausesThirtySecondsAfterEveryPassAndRunsTheAfterStep) {
    struct Stop {};
    int after = 0;
    std::vector<std::chrono::seconds> pauses;
    jobs.after_pass = [&] { ++after; };
    jobs.sleep = [&](std::chrono::seconds s) {
        pauses.push_back(s);
        clock_ms += s.count() * 1000;
        // Throwing from the third pause is how the test leaves the loop, after three whole passes
        // and their after steps.
        if (pauses.size() == 3) throw Stop{};
    };
    EXPECT_THROW(run_scheduler(service, jobs), Stop);
    EXPECT_EQ(after, 3);
    EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>(3, std::chrono::seconds(30))));
    EXPECT_EQ(uploads, 1);  // the first pass; the next two are inside the intervals
}

TEST(NextUploadAt, LatestOfNowSuccessAndAttempt) {
    Instant now = *parse_rfc3339("2026-01-02T03:04:05.123Z");
    EXPECT_EQ(next_upload_at(now, std::nullopt, std::nullopt), "2026-01-02T03:04:05.123+00:00");
    EXPECT_EQ(next_upload_at(now, "2026-01-02T03:03:05+00:00", std::nullopt), "2026-01-02T04:03:05+00:00");
    // Success plus an hour is 03:00:00; the attempt, 03:01:00 in UTC, plus five minutes is
    // 03:06:00, later than both that and now.
    EXPECT_EQ(next_upload_at(now, "2026-01-02T02:00:00Z", "2026-01-02T05:01:00+02:00"), "2026-01-02T03:06:00+00:00");
    // An unreadable success is ignored, and the old attempt plus five minutes lies behind now, so
    // now wins.
    EXPECT_EQ(next_upload_at(now, "garbage", "2026-01-01T00:00:00Z"), "2026-01-02T03:04:05.123+00:00");
}

}  // namespace
}  // namespace qm
