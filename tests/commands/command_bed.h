#pragma once
// The world of a command test: an archive in a temporary folder with settings aimed at the real
// test collection server, a Codex folder, the shared Service and update state, a worker pool,
// fakes for the start-at-login entry and the link opener, a fixed clock, and the real dispatcher
// over all of it. `call` invokes a command as the channel does and waits for its one answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "desktop/command_dispatcher.h"
#include "desktop/command_handles.h"
#include "platform/worker_pool.h"
#include "service/service.h"
#include "support/archive_fixture.h"
#include "support/codex_fixture.h"
#include "support/collection_server.h"
#include "support/env_var.h"
#include "support/fake_facilities.h"
#include "updates/update_app.h"
#include "updates/update_state.h"

namespace qm::test {

class CommandBed : public ::testing::Test {
protected:
    CommandBed() {
        Settings& s = archive.settings();
        s.server_url = server.base_url();
        update_app->policy_trust.ca_file = server.ca_file().string();
        update_app->updater.ca_file = server.ca_file().string();
        // Update tasks are held, never run: the tests look at what a command starts, not at it.
        update_app->launch = [this](std::function<void()> task) {
            std::lock_guard lock(held_mutex);
            held_tasks.push_back(std::move(task));
            return ok();
        };
    }

    // The handles as the program would wire them (built anew, so a test may change a part first).
    CommandHandles handles() {
        CommandHandles h;
        h.service = service;
        h.updates = updates;
        h.update_app = update_app;
        h.pool = pool;
        h.start_at_login = login;
        h.link_opener = opener;
        h.clock = [this] { return at_ms(now_ms.load()); };
        h.sync = {HttpTrust{.ca_file = server.ca_file().string()}};
        return h;
    }
    // The next call gets a dispatcher over the handles as they are then.
    void rewire() { dispatcher_.reset(); }
    CommandDispatcher& dispatcher() {
        if (!dispatcher_) dispatcher_ = make_command_dispatcher(handles());
        return *dispatcher_;
    }

    // The archive's settings as the commands will load them.
    void save() {
        Status s = save_settings_json(archive.store(), archive.settings());
        ASSERT_TRUE(s.ok()) << s.error().chain();
    }

    // Invokes `command` and waits for its answer; an unknown command answers "not found: <name>".
    CommandAnswer call(const std::string& command, const std::string& args = "{}") {
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        auto replies = std::make_shared<std::atomic<int>>(0);
        const bool taken = dispatcher().invoke(command, args, [answer, replies](CommandAnswer a) {
            if (replies->fetch_add(1) == 0) answer->set_value(std::move(a));
        });
        if (!taken) return {false, "not found: " + command};
        auto f = answer->get_future();
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
        return f.get();
    }
    // The JSON text of a command that must succeed.
    std::string ok_text(const std::string& command, const std::string& args = "{}") {
        CommandAnswer a = call(command, args);
        EXPECT_TRUE(a.ok) << command << " " << args << ": " << a.text;
        return a.ok ? a.text : "";
    }
    // The error text of a command that must fail.
    std::string error_text(const std::string& command, const std::string& args = "{}") {
        CommandAnswer a = call(command, args);
        EXPECT_FALSE(a.ok) << command << " " << args << " answered " << a.text;
        return a.ok ? "" : a.text;
    }

    CollectionServer server;
    Archive archive;
    EnvVar config_home{"XDG_CONFIG_HOME", (archive.dir() / "config").c_str()};
    CodexHome codex{archive.dir() / "codex"};
    std::shared_ptr<Service> service = std::make_shared<Service>(archive.dir() / "quillmarsh.sqlite");
    std::shared_ptr<Updates> updates = std::make_shared<Updates>();
    std::shared_ptr<UpdateApp> update_app = std::make_shared<UpdateApp>();
    std::shared_ptr<FakeStartAtLogin> login = std::make_shared<FakeStartAtLogin>();
    std::shared_ptr<FakeLinkOpener> opener = std::make_shared<FakeLinkOpener>();
    std::atomic<std::int64_t> now_ms{kNowMs};
    std::mutex held_mutex;
    std::vector<std::function<void()>> held_tasks;
    // Destroyed right after the dispatcher, before the rest: it waits for the jobs still running,
    // whose clock reads this bed.
    std::shared_ptr<platform::WorkerPool> pool = std::make_shared<platform::WorkerPool>("test-commands");

private:
    std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace qm::test
