#pragma once
// Stand-ins for the two desktop facilities the commands call: a start-at-login entry kept in
// memory and a link opener that only records. Both note every call, in order ("is_enabled",
// "enable", "disable"; the opened address), and report it to `on_call` as well; tests make them
// fail or wait.

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/link_opener.h"
#include "platform/start_at_login.h"

namespace qm::test {

class FakeStartAtLogin : public platform::StartAtLogin {
public:
    Status enable() override { return change(true, "enable", fail_enable); }
    Status disable() override { return change(false, "disable", fail_disable); }
    Result<bool> is_enabled() override {
        if (before_read) before_read();
        note("is_enabled");
        std::lock_guard lock(mutex_);
        if (fail_read) return Error(*fail_read);
        return enabled_;
    }

    bool enabled() {
        std::lock_guard lock(mutex_);
        return enabled_;
    }
    void set_enabled(bool on) {
        std::lock_guard lock(mutex_);
        enabled_ = on;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Set before a call starts; read while commands run.
    std::optional<std::string> fail_read, fail_enable, fail_disable;
    std::function<void()> before_read;
    std::function<void(const std::string& call)> on_call;

private:
    void note(const std::string& call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (on_call) on_call(call);
    }
    Status change(bool on, const char* name, const std::optional<std::string>& failure) {
        note(name);
        std::lock_guard lock(mutex_);
        if (failure) return Error(*failure);
        enabled_ = on;
        return ok();
    }

    std::mutex mutex_;
    bool enabled_ = false;
    std::vector<std::string> calls_;
};

class FakeLinkOpener : public platform::LinkOpener {
public:
    Status open(const std::string& url) override {
        if (before_open) before_open();
        if (throws) throw std::runtime_error("the opener broke");
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
        }
        if (on_call) on_call(url);
        if (fails) return Error("no browser");
        return ok();
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    bool fails = false;
    bool throws = false;
    std::function<void()> before_open;
    std::function<void(const std::string& url)> on_call;

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace qm::test
