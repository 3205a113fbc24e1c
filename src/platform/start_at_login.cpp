#include "platform/start_at_login.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/fs_error.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "platform/app_id.h"
#include "platform/folders.h"

namespace qm::platform {
namespace {

constexpr const char* kWriteFailed = "无法写入开机启动项：";
constexpr const char* kRemoveFailed = "无法删除开机启动项：";
constexpr const char* kReadFailed = "无法读取开机启动项：";
constexpr const char* kPathNotWritable = "程序路径含有控制字符或不是有效的 UTF-8";
constexpr const char* kBackgroundArgument = "--background";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct TextFree {
    void operator()(gchar* text) const { g_free(text); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using GlibError = std::unique_ptr<GError, ErrorFree>;
using GlibText = std::unique_ptr<gchar, TextFree>;

// One argument of an Exec value, quoted by the Desktop Entry rules: inside double quotes, a
// backslash before '"', '`', '$' and '\', and '%' doubled so it is no field code. The key file
// writer then adds the escaping of string values (each '\' doubled again). A string value cannot
// carry control characters, and a desktop entry is UTF-8.
std::optional<std::string> quote_exec_argument(std::string_view argument) {
    if (!is_valid_utf8(argument)) return std::nullopt;
    std::string quoted = "\"";
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

class XdgAutostart final : public StartAtLogin {
public:
    XdgAutostart(std::filesystem::path executable, std::filesystem::path config_home)
        : executable_(std::move(executable)), config_home_(std::move(config_home)) {}

    Status enable() override {
        QM_TRY_ASSIGN(const std::filesystem::path entry, entry_path(kWriteFailed));
        const std::optional<std::string> program = quote_exec_argument(executable_.native());
        if (!program) return Error(std::string(kWriteFailed) + kPathNotWritable);

        std::error_code ec;
        std::filesystem::create_directories(entry.parent_path(), ec);
        if (ec) return Error(kWriteFailed + fs_error(entry.parent_path(), ec).message(), ec.value());

        KeyFile file(g_key_file_new());
        g_key_file_set_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE,
                              G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
        g_key_file_set_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, "Quillmarsh");
        g_key_file_set_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                              (*program + " " + kBackgroundArgument).c_str());
        gsize size = 0;
        const GlibText text(g_key_file_to_data(file.get(), &size, nullptr));

        // A temporary file in the same folder, synced and renamed over the entry.
        GError* raw = nullptr;
        if (!g_file_set_contents_full(entry.c_str(), text.get(), static_cast<gssize>(size),
                                      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                         G_FILE_SET_CONTENTS_DURABLE),
                                      0644, &raw)) {
            const GlibError error(raw);
            return Error(kWriteFailed + std::string(error->message));
        }
        // The entry is in place; a folder that cannot be synced only makes the rename less sure to
        // survive a power loss.
        UniqueFd folder(::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.valid()) (void)::fsync(folder.get());
        return ok();
    }

    Status disable() override {
        QM_TRY_ASSIGN(const std::filesystem::path entry, entry_path(kRemoveFailed));
        // ENOTDIR: a file stands where the folder belongs, so there is no entry either.
        if (::unlink(entry.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return ok();
        const int cause = errno;
        return Error(kRemoveFailed + fs_error(entry, cause).message(), cause);
    }

    Result<bool> is_enabled() override {
        QM_TRY_ASSIGN(const std::filesystem::path entry, entry_path(kReadFailed));
        KeyFile file(g_key_file_new());
        GError* raw = nullptr;
        if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &raw)) {
            const GlibError error(raw);
            if (error->domain == G_FILE_ERROR &&
                (error->code == G_FILE_ERROR_NOENT || error->code == G_FILE_ERROR_NOTDIR)) {
                return false;
            }
            // An entry that is no key file starts nothing at login; enabling writes a good one.
            if (error->domain == G_KEY_FILE_ERROR) return false;
            return Error(kReadFailed + std::string(error->message));
        }
        if (!g_key_file_has_group(file.get(), G_KEY_FILE_DESKTOP_GROUP)) return false;
        GError* hidden_error = nullptr;
        const gboolean hidden = g_key_file_get_boolean(file.get(), G_KEY_FILE_DESKTOP_GROUP,
                                                       G_KEY_FILE_DESKTOP_KEY_HIDDEN, &hidden_error);
        if (hidden_error != nullptr) {
            g_error_free(hidden_error);  // missing or not a boolean: not hidden
            return true;
        }
        return !hidden;
    }

private:
    Result<std::filesystem::path> entry_path(const char* failure) const {
        std::filesystem::path home = config_home_;
        if (home.empty()) {
            // The config home is the parent of our own config folder: $XDG_CONFIG_HOME or ~/.config.
            auto own = app_config_folder();
            if (!own.ok()) return Error(failure + own.error().message());
            home = own->parent_path();
        }
        return home / "autostart" / (std::string(kAppId) + ".desktop");
    }

    std::filesystem::path executable_;
    std::filesystem::path config_home_;
};

}  // namespace

std::unique_ptr<StartAtLogin> make_xdg_autostart(std::filesystem::path executable,
                                                 std::filesystem::path config_home) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(executable, ec);
    return std::make_unique<XdgAutostart>(ec ? std::move(executable) : std::move(absolute), std::move(config_home));
}

}  // namespace qm::platform
