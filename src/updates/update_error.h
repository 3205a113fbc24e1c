#pragma once
// How a failure of the updater becomes the error kind and sentence of the update status.

#include <string>
#include <string_view>

#include "common/error.h"

namespace qm {

struct UpdateErrorReport {
    std::string kind;
    std::string message;
    bool operator==(const UpdateErrorReport&) const = default;
};

inline constexpr const char* kUpdateNetworkMessage = "无法完整获取更新，请检查网络后重新检查版本";
inline constexpr const char* kUpdateUnsupportedMessage = "服务端暂未提供当前平台的应用内更新";
inline constexpr const char* kUpdateSignatureMessage = "更新包签名校验失败，已停止；当前应用和采集记录保持原样";

// Network and status failures are "network", a missing platform "unsupported", signature faults
// "signature"; everything else (setup, format of the release, the key, the installer, errors that
// did not come from the updater) is the fallback pair.
UpdateErrorReport classify_update_error(const Error& error, std::string_view fallback_kind,
                                        std::string_view fallback_message);

}  // namespace qm
