// The shared update state against a real archive: status answers, server changes, stale tasks.

#include "updates/update_state.h"

#include <gtest/gtest.h>

#include <map>

#include "service/service.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

// Runs the shared update state through its free functions and compares what comes back with fixed
// expectations. The server that the state follows is read from the settings saved in a temporary
// archive, so a test changes server by saving settings and not by touching the state. A snapshot
// is what ties the state to the configured server, which is why tests take one before editing the
// state under `with_state`; a second snapshot then shows the result. Tasks carry the server base
// and generation they started with, and a mismatch in either turns their change into a no-op.
constexpr const char* kServerA = "https://a.example/";
constexpr const char* kServerB = "https://b.example/sub/";

class UpdateStateTest : public ::testing::Test {
protected:
    // `config_` is declared before `service_`, so the variable already points into the temporary
    // directory when the service is constructed.
    UpdateStateTest()
        : config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()),
          service_(dir_ / "data" / "quillmarsh.sqlite"),
          updates_([this](const std::filesystem::path& database, const std::string& base) {
              // The lookup happens when the callback runs, so an entry a test adds to `cached_`
              // later is seen by the next call. A base without an entry gives nullopt, meaning no
              // policy is known.
              EXPECT_EQ(database, service_.database_path());
              auto it = cached_.find(base);
              return it == cached_.end() ? std::nullopt : std::optional<PolicyVersions>(it->second);
          }) {
        use_server(kServerA);
    }

    // Saves default settings with only the address changed, so other saved settings are
    // overwritten. `updates_` is not told: the change shows at the next snapshot or currency
    // check. A failed ASSERT leaves only this helper, not the calling test.
    void use_server(const std::string& url) {
        auto store = open_store(service_.database_path()).value();
        Settings settings = default_settings();
        settings.server_url = url;
        ASSERT_TRUE(save_settings_json(store, settings).ok());
    }

    std::uint64_t generation() {
        return updates_.with_state([](UpdateState& s) { return s.generation; });
    }

    // A pending update from `base`, staged in a real file when `staged`.
    PendingUpdate pending(const std::string& base, const std::string& version, bool staged = false) {
        // The file name comes from the version alone, so two staged updates of the same version
        // share one path.
        PendingUpdate p;
        p.update.version = version;
        p.server_base = base;
        if (staged) {
            const auto file = dir_ / ("staged-" + version);
            test::write_file(file, "package");
            p.staged.emplace(file);
        }
        return p;
    }

    // Replaces the pending update together with the state name and leaves the generation alone, so
    // tasks started before the call stay current.
    void set_state(const char* state, std::optional<PendingUpdate> p) {
        updates_.with_state([&](UpdateState& s) {
            s.status.state = state;
            s.pending = std::move(p);
        });
    }

    // Declaration order matters: the later members use paths below `dir_`, and the callback in
    // `updates_` reads `service_` and `cached_`, so `updates_` comes last and is destroyed first.
    test::TempDir dir_;
    test::EnvVar config_;
    Service service_;
    std::map<std::string, PolicyVersions> cached_;
    Updates updates_;
};

TEST_F(UpdateStateTest, FirstStatusIsIdleWithTheCachedPolicyOfTheConfiguredServer) {
    // The whole text is compared, so the key order and the explicit nulls for absent values are
    // part of the expectation.
    EXPECT_EQ(update_status_json(snapshot_update_status(updates_, service_)),
              R"({"state":"idle","current_version":"0.9.0","latest_version":null,"minimum_version":null,)"
              R"("update_required":false,"notes":null,"downloaded_bytes":0,"total_bytes":null,)"
              R"("message":"点击检查新版本","error_kind":null,"busy":false,"can_install":false})");
    EXPECT_EQ(generation(), 1u);

    struct Case {
        PolicyVersions policy;
        bool required;
    };
    // The minimum is compared with the running 0.9.0: 0.9.1 is above it and forces an update,
    // 0.9.0 is equal and does not, and 0.9.0-beta ranks below its own release. A newer latest
    // version alone, such as v1.0.0, requires nothing.
    const std::vector<Case> cases = {
        {{"1.0.0", "1.2.0"}, true},
        {{"0.9.1", std::nullopt}, true},
        {{"0.9.0", "v1.0.0"}, false},
        {{"0.9.0-beta", std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy.minimum_version);
        Updates updates([&](const std::filesystem::path&, const std::string& base) {
            EXPECT_EQ(base, kServerA);
            return std::optional<PolicyVersions>(c.policy);
        });
        const UpdateStatus status = snapshot_update_status(updates, service_);
        EXPECT_EQ(status.state, "idle");
        EXPECT_EQ(status.minimum_version, c.policy.minimum_version);
        EXPECT_EQ(status.latest_version, c.policy.latest_version);
        EXPECT_EQ(status.update_required, c.required);
    }
}

TEST_F(UpdateStateTest, AServerChangeResetsTheStateAndMakesEarlierTasksStale) {
    snapshot_update_status(updates_, service_);
    const std::uint64_t old_generation = generation();
    PendingUpdate staged = pending(kServerA, "1.0.0", true);
    // The path is copied now because `staged` is moved into the state below.
    const auto staged_file = staged.staged->path();
    updates_.with_state([&](UpdateState& s) {
        s.status.state = update_state::kDownloaded;
        s.status.latest_version = "1.0.0";
        s.pending = std::move(staged);
        s.install_requested = true;
    });
    // Nothing changed yet: a snapshot keeps everything.
    EXPECT_TRUE(snapshot_update_status(updates_, service_).can_install);
    // A new generation here would make running tasks stale although the server is the same.
    EXPECT_EQ(generation(), old_generation);

    // B's minimum of 2.0.0 is above 0.9.0, so the reset state is idle and yet requires an update.
    // B names no latest version, so the 1.0.0 learned from A must vanish.
    cached_[kServerB] = {"2.0.0", std::nullopt};
    use_server(kServerB);
    const UpdateStatus status = snapshot_update_status(updates_, service_);
    EXPECT_EQ(status.state, "idle");
    EXPECT_EQ(status.latest_version, std::nullopt);
    EXPECT_EQ(status.minimum_version, "2.0.0");
    EXPECT_TRUE(status.update_required);
    EXPECT_FALSE(status.can_install);
    EXPECT_FALSE(std::filesystem::exists(staged_file));
    EXPECT_EQ(generation(), old_generation + 1);
    updates_.with_state([&](UpdateState& s) {
        EXPECT_FALSE(s.pending.has_value());
        EXPECT_FALSE(s.install_requested);
        EXPECT_EQ(s.server, kServerB);
    });

    // A task of the old server or generation changes nothing; one of the current state does.
    int runs = 0;
    auto change = [&](UpdateState&) { ++runs; };
    // Each refusal breaks one condition: the old server, then the right server with the old
    // generation, then matching values with an archive path in a directory that does not exist.
    EXPECT_FALSE(update_if_current(updates_, service_.database_path(), kServerA, old_generation, change));
    EXPECT_FALSE(update_if_current(updates_, service_.database_path(), kServerB, old_generation, change));
    EXPECT_FALSE(update_if_current(updates_, dir_ / "missing" / "none.sqlite", kServerB, generation(), change));
    record_update_failure(updates_, service_.database_path(), kServerA, old_generation, "network", "lost");
    EXPECT_EQ(snapshot_update_status(updates_, service_).state, "idle");
    EXPECT_TRUE(update_if_current(updates_, service_.database_path(), kServerB, generation(), change));
    EXPECT_EQ(runs, 1);

    // The configured server moved on while the state still names the earlier one: not current.
    use_server(kServerA);
    // No snapshot ran since the settings changed, so server and generation both match the state.
    // The refusal can come only from reading the configured server again.
    EXPECT_FALSE(update_if_current(updates_, service_.database_path(), kServerB, generation(), change));
    EXPECT_EQ(runs, 1);
}

TEST_F(UpdateStateTest, BusyAndCanInstallAreDerivedOnEveryCopy) {
    snapshot_update_status(updates_, service_);
    struct Case {
        const char* state;
        bool with_pending;
        bool service_busy;
        bool busy;
        bool can_install;
    };
    // An install needs a pending update, a state of available or downloaded, and nothing busy.
    // Checking and ready count as busy by themselves; a busy service makes the other states busy
    // too.
    const std::vector<Case> cases = {
        {"downloaded", true, false, false, true},  {"downloaded", true, true, true, false},
        {"available", true, false, false, true},   {"available", false, false, false, false},
        {"checking", true, false, true, false},    {"ready", false, false, true, false},
        {"failed", true, false, false, false},     {"up_to_date", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.with_pending ? " pending" : "") + (c.service_busy ? " busy" : ""));
        set_state(c.state, c.with_pending ? std::optional(pending(kServerA, "1.0.0")) : std::nullopt);
        // Held across the snapshot and released at the end of the iteration, so the next case can
        // begin busy again.
        std::optional<BusyGuard> guard;
        if (c.service_busy) guard.emplace(service_.try_begin_busy().value());
        const UpdateStatus status = snapshot_update_status(updates_, service_);
        EXPECT_EQ(status.busy, c.busy);
        EXPECT_EQ(status.can_install, c.can_install);
        // The stored status keeps both flags false, so neither can go stale when the service stops
        // being busy.
        updates_.with_state([](UpdateState& s) { EXPECT_FALSE(s.status.busy || s.status.can_install); });
    }
}

TEST_F(UpdateStateTest, AFailureKeepsAnEarlierUpdateNotBelowTheMinimum) {
    snapshot_update_status(updates_, service_);
    struct Case {
        const char* name;
        std::optional<std::string> pending_version;
        bool staged;
        std::optional<std::string> minimum;
        const char* kind;
        const char* state;
        const char* message;
    };
    // An earlier update counts as kept when its version is readable and not below the minimum:
    // 1.0.0 passes a minimum of 1.0.0 but not 1.1.0, and "one" cannot be compared. A kept update
    // returns to downloaded if staged, otherwise to available.
    const std::vector<Case> cases = {
        {"no earlier update", std::nullopt, false, std::nullopt, "network", "failed", "m"},
        {"unsupported", std::nullopt, false, std::nullopt, "unsupported", "unsupported", "m"},
        {"kept, not staged", "1.0.0", false, std::nullopt, "policy", "available", "m；先前已验证的更新仍保留，可稍后重试检查"},
        {"kept, staged", "1.0.0", true, "1.0.0", "network", "downloaded", "m；先前已验证的更新仍保留，可稍后重试检查"},
        {"below the minimum", "1.0.0", true, "1.1.0", "signature", "failed", "m"},
        {"unreadable version", "one", false, "1.0.0", "install", "failed", "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updates_.with_state([&](UpdateState& s) {
            s.status = default_update_status();
            s.status.state = update_state::kChecking;
            s.status.minimum_version = c.minimum;
            s.status.notes = "notes";
            s.status.downloaded_bytes = 7;
            // Dropped before the next one is staged: cases share a path, and releasing the old
            // update afterwards could delete the new file.
            s.pending.reset();
            if (c.pending_version) s.pending = pending(kServerA, *c.pending_version, c.staged);
        });
        record_update_failure(updates_, service_.database_path(), kServerA, generation(), c.kind, "m");
        const UpdateStatus status = snapshot_update_status(updates_, service_);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.error_kind, c.kind);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.notes, "notes");
        EXPECT_EQ(status.downloaded_bytes, 7u);
        // A longer message marks the kept cases, the ones where the latest version must name the
        // pending update again.
        if (std::string(c.message) != "m") {
            EXPECT_EQ(status.latest_version, c.pending_version);
        }
        // The earlier update is never dropped by a failure.
        updates_.with_state([&](UpdateState& s) { EXPECT_EQ(s.pending.has_value(), c.pending_version.has_value()); });
    }
}

TEST_F(UpdateStateTest, CheckedTodayOnlyFromIdle) {
    snapshot_update_status(updates_, service_);
    EXPECT_TRUE(mark_checked_today(updates_));
    UpdateStatus status = snapshot_update_status(updates_, service_);
    EXPECT_EQ(status.state, "checked_today");
    EXPECT_EQ(status.message, "今天已进行过更新检查；可手动重新检查，本机采集继续运行");

    // A running check must not be overwritten by the daily marker, so the call returns false and
    // the state stays.
    set_state(update_state::kChecking, std::nullopt);
    EXPECT_FALSE(mark_checked_today(updates_));
    EXPECT_EQ(snapshot_update_status(updates_, service_).state, "checking");
}

TEST(UpdateStatus, AnswersAsJsonOrWithTheOutermostMessage) {
    UpdateStatus status = default_update_status();
    status.total_bytes = 1234;
    status.downloaded_bytes = 17;
    set_update_failure(status, "unsupported", "服务端暂未提供当前平台的应用内更新");
    auto answer = respond_update_status(status);
    ASSERT_TRUE(answer.ok());
    EXPECT_NE(answer->find(R"("state":"unsupported")"), std::string::npos);
    EXPECT_NE(answer->find(R"("downloaded_bytes":17,"total_bytes":1234,)"), std::string::npos);
    EXPECT_NE(answer->find(R"("error_kind":"unsupported","busy":false,"can_install":false})"), std::string::npos);

    // Only the outermost message reaches the answer; the wrapped detail is left out of the chain.
    auto refused = respond_update_status(Error::wrap("请先检查新版本", Error("inner detail")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain(), "请先检查新版本");
}

}  // namespace
}  // namespace qm
