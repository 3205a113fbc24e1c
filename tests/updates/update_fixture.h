/*
 * Sets up and observes one complete update run without touching the real program. The constructor
 * fills app_ with the server's CA, the test key, short timeouts, a movable clock and recording
 * restart callbacks, then saves settings that name the server. Tests prepare a release with
 * offer() or a state with put_state(), pass handles() to the code under test, wait on tasks_ and
 * read status(), program_bytes(), staged_files() and restarts(). Since handles() copies app_, a
 * change to app_ reaches handles made afterwards, not earlier ones.
 */
#pragma once
// The world of an update test: a real HTTPS collection server, real minisign keys, an archive with
// settings aimed at the server, the shared update state, and a copy of a small executable standing
// in for the running program, restarted by a stand-in that only records.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/instant.h"
#include "service/service.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/collection_server.h"
#include "support/env_var.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"
#include "updates/archived_policy.h"
#include "updates/package_staging.h"
#include "updates/update_app.h"
#include "updates/update_state.h"
#include "updates/updater_settings.h"
#include "task_threads.h"

namespace qm::test {

using namespace std::chrono_literals;

// 2027-01-15T08:00:00Z.
inline constexpr std::int64_t kDayOneMs = 1'800'000'000'000;
// 24 × 60 × 60 × 1000 ms; adding it to now_ms_ moves the test to the next day.
inline constexpr std::int64_t kDayMs = 86'400'000;

class UpdateFixture : public ::testing::Test {
protected:
    UpdateFixture()
        : config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()),
          keys_(make_minisign_keys(dir_.path())),
          service_(std::make_shared<Service>(dir_ / "data" / "quillmarsh.sqlite")),
          updates_(make_updates()) {
        std::filesystem::create_directories(staging_);
        std::filesystem::create_directories(program_.executable.parent_path());
        std::filesystem::copy_file("/bin/true", program_.executable);
        program_.arguments = {program_.executable.string(), "--background"};

        app_.updater.ca_file = server_.ca_file().string();
        app_.updater.public_key = keys_.public_base64;
        app_.updater.connect_timeout = 5s;
        app_.updater.release_timeout = 10s;
        app_.updater.download_timeout = 10s;
        app_.policy_trust.ca_file = server_.ca_file().string();
        // Reads now_ms_ at each call through the fixture, so copies of app_ made earlier see the
        // time move too.
        app_.clock = [this] { return *Instant::from_ms(now_ms_.load()); };
        app_.launch = tasks_.launcher();
        app_.program = [this]() -> Result<platform::RestartCommand> { return program_; };
        app_.restart = {[this](const platform::RestartCommand& command) {
                            record("exec " + command.arguments.back());
                            return Error("the stand-in starts nothing");
                        },
                        [this](const Error&) { record("exit"); }};
        app_.staging_folder = staging_;
        use_server(server_.base_url());
    }

    // Tasks reach the fixture through the captured this, so they must end while the members still
    // exist.
    ~UpdateFixture() override { tasks_.wait(); }

    // Starts from the default settings, so a call also undoes other settings a test has saved. It
    // returns void because ASSERT_ needs that.
    void use_server(const std::string& url, bool auto_install = true) {
        auto store = open_store(service_->database_path());
        ASSERT_TRUE(store.ok()) << store.error().chain();
        Settings settings = default_settings();
        settings.server_url = url;
        settings.auto_install_updates = auto_install;
        Status saved = save_settings_json(*store, settings);
        ASSERT_TRUE(saved.ok()) << saved.error().chain();
    }

    UpdateHandles handles() { return {updates_, std::make_shared<const UpdateApp>(app_), service_}; }
    UpdateStatus status() { return snapshot_update_status(*updates_, *service_); }

    // The Base64 of a minisign signature of `bytes` whose trusted comment is `comment`.
    std::string sign(const std::string& bytes, const std::string& comment) {
        const auto file = dir_ / "to-sign.bin";
        write_file(file, bytes);
        return base64_of(minisign_sign(keys_, file, comment));
    }
    // A test searches this text for "version:1.0.0" to tamper with it, so the wording matters
    // beyond signing.
    static std::string comment_for(const std::string& version) {
        return "timestamp:1700000000\tfile:quillmarsh\tversion:" + version;
    }

    static std::string release_json(const std::string& version, const std::string& url, const std::string& signature,
                                    const std::optional<std::string>& notes = std::nullopt) {
        // nlohmann reads a braced list of pairs that begin with strings as an object; with a brace
        // level missing, the nesting would change.
        nlohmann::json release = {{"version", version},
                                  {"pub_date", "2027-01-01T00:00:00Z"},
                                  {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        if (notes) release["notes"] = *notes;
        return release.dump();
    }

    // The path is appended directly, so base_url() has to end in a slash. The part after it must
    // match what offer() registers.
    std::string package_url(const std::string& version) const {
        return server_.base_url() + "downloads/updates/quillmarsh-" + version;
    }

    // The server offers `bytes` as version `version`, correctly signed.
    void offer(const std::string& version, const std::string& bytes, bool content_length = true) {
        server_.put_package("downloads/updates/quillmarsh-" + version, bytes, content_length);
        server_.set_release(release_json(version, package_url(version), sign(bytes, comment_for(version))));
    }

    // A pending update of this server, signed for `bytes`, staged when `staged`.
    PendingUpdate pending(const std::string& bytes, bool staged, const std::string& base = "") {
        // The version is 1.0.0 whatever the bytes are, and an empty base means this fixture's
        // server. The signature fits the bytes even if they are no executable.
        PendingUpdate p;
        p.update = ReleaseInfo{"1.0.0", std::nullopt, std::nullopt, package_url("1.0.0"),
                               sign(bytes, comment_for("1.0.0"))};
        p.settings = app_.updater;
        p.server_base = base.empty() ? server_.base_url() : base;
        if (staged) p.staged.emplace(stage_update_package(bytes, staging_).value());
        return p;
    }

    void put_state(const char* state, std::optional<PendingUpdate> p) {
        status();  // the state belongs to the configured server
        updates_->with_state([&](UpdateState& s) {
            s.status.state = state;
            s.pending = std::move(p);
        });
    }

    std::vector<std::filesystem::path> staged_files() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(staging_)) files.push_back(entry.path());
        return files;
    }

    std::string program_bytes() const { return read_file(program_.executable); }

    // The old program again, never restarted, and an archive that remembers no installation.
    void reset_program() {
        std::filesystem::copy_file("/bin/true", program_.executable, std::filesystem::copy_options::overwrite_existing);
        {
            auto store = open_store(service_->database_path());
            ASSERT_TRUE(store.ok()) << store.error().chain();
            // With 1.0.0 still remembered as installed, the driver would not fetch it again on its
            // own.
            ASSERT_TRUE(store->db().exec("DELETE FROM meta WHERE key='desktop_update_installed'").ok());
        }
        std::lock_guard lock(events_mutex_);
        events_.clear();
    }

    // Returns a copy made under the lock, as tasks may record while the test reads.
    std::vector<std::string> restarts() {
        std::lock_guard lock(events_mutex_);
        return events_;
    }

    void record(std::string event) {
        std::lock_guard lock(events_mutex_);
        events_.push_back(std::move(event));
    }

    // Members are built in this order and destroyed in reverse: the folder comes first because the
    // settings path, keys, database and staging folder lie in it.
    TempDir dir_;
    EnvVar config_;
    CollectionServer server_;
    MinisignKeys keys_;
    std::shared_ptr<Service> service_;
    std::shared_ptr<Updates> updates_;
    std::filesystem::path staging_ = dir_ / "staging";
    platform::RestartCommand program_{dir_ / "bin" / "quillmarsh", {}};
    // Both are executables of this platform, and their bytes must differ, or program_bytes() could
    // not tell an installation from none.
    const std::string old_program_ = read_file("/bin/true");
    const std::string new_program_ = read_file("/bin/false");
    std::atomic<std::int64_t> now_ms_{kDayOneMs};
    std::mutex events_mutex_;
    std::vector<std::string> events_;
    UpdateApp app_;
    TaskThreads tasks_;  // last: every task has ended before the rest goes
};

}  // namespace qm::test
