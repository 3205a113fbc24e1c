// The automatic update driver: once a day per server, what follows a found or downloaded update,
// the start-up call and the scheduler's step.

#include "updates/auto_update.h"

#include <gtest/gtest.h>

#include "update_fixture.h"
#include "server/policy_cache.h"
#include "updates/update_check.h"
#include "updates/update_day.h"
#include "updates/update_download.h"

namespace qm {
namespace {

using test::CollectionServer;

class UpdateDriver : public test::UpdateFixture {
protected:
    UpdateStatus drive() {
        Status done = run_auto_update(handles());
        EXPECT_TRUE(done.ok()) << done.error().chain();
        tasks_.wait();
        return status();
    }
    std::size_t policy_requests(const CollectionServer& server) const {
        return server.request_count("GET", "api/client-policy");
    }
    void mark_today() {
        ASSERT_TRUE(write_update_day(service_->database_path(), *parse_url(server_.base_url()), app_.clock()).ok());
    }
};

TEST_F(UpdateDriver, ChecksOncePerDayAndServer) {
    EXPECT_EQ(drive().state, "up_to_date");
    EXPECT_EQ(policy_requests(server_), 1u);

    // Later passes the same day start nothing.
    EXPECT_EQ(drive().state, "up_to_date");
    service_->take_sync_request();
    EXPECT_EQ(drive().state, "up_to_date");
    EXPECT_EQ(policy_requests(server_), 1u);

    // A second program start the same day: today's check is done.
    updates_ = make_updates();
    const UpdateStatus again = drive();
    EXPECT_EQ(again.state, "checked_today");
    EXPECT_EQ(again.message, "今天已进行过更新检查；可手动重新检查，本机采集继续运行");
    EXPECT_EQ(policy_requests(server_), 1u);

    // The next local day, and another server the same day, each get their check.
    now_ms_ += test::kDayMs;
    EXPECT_EQ(drive().state, "up_to_date");
    EXPECT_EQ(policy_requests(server_), 2u);
    CollectionServer other;
    use_server(other.base_url());
    EXPECT_EQ(drive().state, "up_to_date");
    EXPECT_EQ(policy_requests(other), 1u);
    EXPECT_EQ(policy_requests(server_), 2u);
}

TEST_F(UpdateDriver, ANewerCachedVersionChecksAgainTheSameDay) {
    struct Case {
        std::optional<std::string> latest;
        const char* state;
    };
    const std::vector<Case> cases = {
        {"1.0.0", "up_to_date"},
        {"v0.9.1", "up_to_date"},
        {"0.9.0", "checked_today"},
        {std::nullopt, "checked_today"},
    };
    const Url base = *parse_url(server_.base_url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest.value_or("no latest"));
        mark_today();
        store_cached_policy(service_->database_path(), base,
                            cached_policy_text(CachedPolicy{base.href(), {"0.1.0", c.latest}}).value());
        updates_ = make_updates();
        EXPECT_EQ(status().latest_version, c.latest);
        EXPECT_EQ(drive().state, c.state);
    }
    EXPECT_EQ(policy_requests(server_), 2u);
}

TEST_F(UpdateDriver, AFoundUpdateMovesOnOnlyWhenAllowed) {
    struct Case {
        const char* name;
        bool auto_install;
        bool sync_requested;  // the scheduler's first pass has not run yet
        const char* after_check;
        const char* after_pass;
    };
    const std::vector<Case> cases = {
        {"automatic, scheduler running", true, false, "ready", "ready"},
        {"automatic, before the first pass", true, true, "available", "ready"},
        {"automatic installation off", false, false, "available", "available"},
    };
    offer("1.0.0", new_program_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updates_ = make_updates();
        reset_program();
        use_server(server_.base_url(), c.auto_install);
        if (c.sync_requested) service_->request_sync();
        else service_->take_sync_request();

        ASSERT_TRUE(start_update_check(handles()).ok());
        tasks_.wait();
        EXPECT_EQ(status().state, c.after_check);
        service_->take_sync_request();
        EXPECT_EQ(drive().state, c.after_pass);

        const bool installed = std::string(c.after_pass) == "ready";
        EXPECT_EQ(program_bytes(), installed ? new_program_ : old_program_);
        EXPECT_EQ(restarts().size(), installed ? 2u : 0u);
    }
    // Without automatic installation nothing was downloaded.
    EXPECT_EQ(server_.request_count("GET", "downloads/updates/quillmarsh-1.0.0"), 2u);
}

TEST_F(UpdateDriver, ADownloadedUpdateInstallsOnceAllowedAndNothingElseRuns) {
    struct Case {
        const char* name;
        bool auto_install;
        bool install_requested;
        bool busy;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"automatic", true, false, false, true},
        {"automatic, while a scan runs", true, false, true, false},
        {"asked for by the user", false, true, false, true},
        {"asked for, while an upload runs", false, true, true, false},
        {"neither", false, false, false, false},
    };
    service_->take_sync_request();
    mark_today();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program();
        use_server(server_.base_url(), c.auto_install);
        put_state("downloaded", pending(new_program_, true));
        updates_->with_state([&](UpdateState& s) { s.install_requested = c.install_requested; });
        std::optional<BusyGuard> job;
        if (c.busy) job.emplace(service_->try_begin_busy().value());
        EXPECT_EQ(drive().state, c.installs ? "ready" : "downloaded");
        EXPECT_EQ(program_bytes(), c.installs ? new_program_ : old_program_);
        if (!c.busy) continue;
        // The first call after the job ends installs.
        job.reset();
        EXPECT_EQ(drive().state, "ready");
        EXPECT_EQ(program_bytes(), new_program_);
    }
}

// The release installs, but the restarted program does not report its version (the test's program
// stays 0.9.0, as a mislabelled package would), so the release is offered again: the driver must not
// download and install it at every start. The user can still install it, and a later release
// installs on its own as before.
TEST_F(UpdateDriver, AnInstallationThatDidNotTakeIsNotRepeatedAutomatically) {
    const std::string package = "downloads/updates/quillmarsh-1.0.0";
    offer("1.0.0", new_program_);
    service_->take_sync_request();
    EXPECT_EQ(drive().state, "ready");
    EXPECT_EQ(restarts(), (std::vector<std::string>{"exec --background", "exit"}));
    EXPECT_EQ(server_.request_count("GET", package), 1u);
    {
        auto store = open_store(service_->database_path()).value();
        EXPECT_EQ(meta_get(store, "desktop_update_installed").value(), "1.0.0");
    }

    // The restarted program, the next day and the day after: found each time, never fetched again.
    for (int day = 1; day <= 2; ++day) {
        SCOPED_TRACE(day);
        updates_ = make_updates();
        now_ms_ += test::kDayMs;
        EXPECT_EQ(drive().state, "available");
        EXPECT_EQ(drive().state, "available");  // a later scheduler pass
    }
    EXPECT_EQ(server_.request_count("GET", package), 1u);
    EXPECT_EQ(restarts().size(), 2u);

    // The user's own install goes ahead.
    ASSERT_TRUE(start_update_download(handles(), true).ok());
    tasks_.wait();
    EXPECT_EQ(status().state, "ready");
    EXPECT_EQ(server_.request_count("GET", package), 2u);
    EXPECT_EQ(restarts().size(), 4u);

    // Another release (here one that differs only in build metadata) is not held back.
    updates_ = make_updates();
    now_ms_ += test::kDayMs;
    offer("1.0.0+build.2", new_program_);
    EXPECT_EQ(drive().state, "ready");
    EXPECT_EQ(restarts().size(), 6u);
}

TEST_F(UpdateDriver, TheStartUpCallRunsOnceAndReportsItsOwnFailureOnlyWhileIdle) {
    struct Case {
        const char* name;
        bool settings_readable;
        bool policy_served;
        const char* state;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a normal start", true, true, "up_to_date", "当前已是可用最新版本"},
        {"no policy: the check's own failure", true, false, "failed",
         "无法读取服务端版本策略，请检查网络和服务端地址后重试"},
        {"settings unreadable", false, true, "failed", "启动检查暂未完成，可稍后在软件更新中重试；本机扫描不受影响"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updates_ = make_updates();
        use_server(server_.base_url());
        {
            auto store = open_store(service_->database_path()).value();
            ASSERT_TRUE(meta_set(store, update_day_key(*parse_url(server_.base_url())), "2000-01-01").ok());
            if (!c.settings_readable) {
                ASSERT_TRUE(meta_set(store, "config", "{not json").ok());
            }
        }
        server_.set_client_policy(c.policy_served ? std::optional<std::string>(R"({"minimum_version":"0.1.0"})")
                                                  : std::nullopt);
        EXPECT_TRUE(start_startup_update_check(handles()));
        EXPECT_FALSE(start_startup_update_check(handles()));
        tasks_.wait();
        const UpdateStatus after = updates_->with_state([](UpdateState& s) { return s.status; });
        EXPECT_EQ(after.state, c.state);
        EXPECT_EQ(after.message, c.message);
        EXPECT_EQ(after.error_kind, std::string(c.state) == "failed" ? std::optional<std::string>("policy")
                                                                      : std::nullopt);
    }
    EXPECT_EQ(policy_requests(server_), 2u);
}

TEST_F(UpdateDriver, ASchedulerPassShowsTheDriversErrorAsTheStatusText) {
    service_->set_status_text("earlier");
    auto after_pass = auto_update_after_pass(handles());
    after_pass();
    tasks_.wait();
    EXPECT_EQ(service_->status_text(), "earlier");

    use_server("ftp://collector.example/");
    after_pass();
    EXPECT_EQ(service_->status_text(),
              "更新检查暂未完成：公网服务端必须使用 HTTPS；HTTP 仅允许本机回环地址；本机采集继续运行");
}

}  // namespace
}  // namespace qm
