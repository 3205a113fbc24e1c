/*
 * Resolves the per-user folders from the environment, falling back to the password database for
 * the home folder. Both application folders go through xdg_folder, which asks profile_folder only
 * when the XDG variable is unusable, so a missing home is no error while that variable is
 * absolute.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_id.h"

namespace qm::platform {
namespace {

// XDG base folders count only when absolute; a relative value is ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] != '/') return std::nullopt;
    return std::filesystem::path(v);
}

Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_under_home) {
    // With XDG_DATA_HOME=/srv/data the result is /srv/data/io.quillmarsh.desktop; with "data" the
    // home fallback applies.
    if (auto base = absolute_env(variable)) return *base / kAppId;
    QM_TRY_ASSIGN(std::filesystem::path home, profile_folder());
    return home / fallback_under_home / kAppId;
}

}  // namespace

Result<std::filesystem::path> profile_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to suggest, hence the fixed size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        // pw_dir points into buf, so the path must copy it before returning.
        return std::filesystem::path(found->pw_dir);
    }
    return Error("无法确定用户主文件夹");
}

Result<std::filesystem::path> app_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> app_config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

}  // namespace qm::platform
