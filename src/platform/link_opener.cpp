#include "platform/link_opener.h"

#include <gio/gio.h>

#include <string>

namespace qm::platform {
namespace {

constexpr const char* kOpenFailed = "无法打开浏览器：";
constexpr const char* kBadAddress = "地址含有空字节";

class GioLinkOpener final : public LinkOpener {
public:
    Status open(const std::string& url) override {
        // The C call would open only the text before a zero byte: a different address.
        if (url.find('\0') != std::string::npos) return Error(std::string(kOpenFailed) + kBadAddress);
        GError* error = nullptr;
        // Starts the handler directly with the address as one argument; no shell is involved.
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok();
        std::string reason = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        return Error(kOpenFailed + reason);
    }
};

}  // namespace

std::unique_ptr<LinkOpener> make_system_link_opener() { return std::make_unique<GioLinkOpener>(); }

}  // namespace qm::platform
