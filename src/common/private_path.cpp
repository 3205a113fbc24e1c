#include "common/private_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/fs_error.h"
#include "common/unique_fd.h"

namespace qm {
namespace {

bool has_zero_byte(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

Status create_private_folder(const std::filesystem::path& folder) {
    if (has_zero_byte(folder)) return fs_error(folder, EINVAL);
    std::filesystem::path target = folder;
    if (!target.has_filename()) target = target.parent_path();  // "data/" names "data"
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) return ok();
    // Failures name the folder asked for, as creating it in one go would.
    if (const auto parent = target.parent_path(); !parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return fs_error(folder, ec);
    }
    if (::mkdir(target.c_str(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST && std::filesystem::is_directory(target, ec)) return ok();  // made meanwhile
        return fs_error(folder, error);
    }
    // The creation mode went through the umask; the folder is ours, so it gets exactly 0700.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fchmod(fd.get(), 0700) != 0) return fs_error(folder, errno);
    return ok();
}

Status create_private_file(const std::filesystem::path& file) {
    if (has_zero_byte(file)) return fs_error(file, EINVAL);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return errno == EEXIST ? ok() : fs_error(file, errno);
    if (::fchmod(fd.get(), 0600) != 0) return fs_error(file, errno);
    return ok();
}

}  // namespace qm
