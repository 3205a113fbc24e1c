// TEMPORARY stand-ins for the single instance, start at login and link opener, so that the
// program links on this branch; removed when the real facilities are merged.
#include "platform/link_opener.h"
#include "platform/single_instance.h"
#include "platform/start_at_login.h"

namespace qm::platform {
namespace {

class AlwaysFirst : public InstanceLock {
public:
    int socket_fd() const override { return -1; }
    void accept_pending(const std::function<void(const SecondLaunch&)>&) override {}
};

class NoAutostart : public StartAtLogin {
public:
    Status enable() override { return ok(); }
    Status disable() override { return ok(); }
    Result<bool> is_enabled() override { return false; }
};

class NoLinkOpener : public LinkOpener {
public:
    Status open(const std::string&) override { return Error("无法打开链接"); }
};

}  // namespace

Result<std::variant<std::unique_ptr<InstanceLock>, HandedOver>> acquire_single_instance(const SecondLaunch&,
                                                                                        std::filesystem::path) {
    return std::variant<std::unique_ptr<InstanceLock>, HandedOver>(std::make_unique<AlwaysFirst>());
}

std::unique_ptr<StartAtLogin> make_xdg_autostart(std::filesystem::path, std::filesystem::path) {
    return std::make_unique<NoAutostart>();
}

std::unique_ptr<LinkOpener> make_system_link_opener() { return std::make_unique<NoLinkOpener>(); }

}  // namespace qm::platform
