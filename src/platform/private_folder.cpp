/*
 * Takes a folder path to a descriptor that has passed the owner and mode checks. make_folder only
 * makes sure something carries the name; open_private_folder then opens it once and runs fstat and
 * fchmod on the descriptor, never on the path again. The caller owns the returned descriptor.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/fs_error.h"

namespace qm::platform {
namespace {

constexpr const char* kPrepareFailed = "无法准备运行文件夹：";
constexpr const char* kForeignFolder = "运行文件夹属于其他用户：";

Error prepare_error(const Error& cause) { return Error(kPrepareFailed + cause.message(), cause.code()); }

Status make_folder(const std::filesystem::path& folder, bool create_parents) {
    // EEXIST counts as success whatever carries the name, because the open that follows turns away
    // links and anything that is not a folder.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return ok();
    if (errno != ENOENT || !create_parents) return prepare_error(fs_error(folder, errno));
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return prepare_error(fs_error(folder.parent_path(), ec));
    // Another process may have made the folder since the first try, so EEXIST is success here too.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return ok();
    return prepare_error(fs_error(folder, errno));
}

}  // namespace

Result<UniqueFd> open_private_folder(const std::filesystem::path& folder, bool create_parents) {
    QM_TRY(make_folder(folder, create_parents));
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return prepare_error(fs_error(folder, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return prepare_error(fs_error(folder, errno));
    // Ownership is settled before the mode is touched, so a foreign folder is refused even when
    // its mode is already 0700.
    if (st.st_uid != ::geteuid()) return Error(kForeignFolder + folder.string());
    // Only its owner (or root) can have widened our own folder; what lies inside is checked by
    // whoever uses it.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return prepare_error(fs_error(folder, errno));
    }
    return fd;
}

}  // namespace qm::platform
