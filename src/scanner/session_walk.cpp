/*
 * Visits a folder tree by listing each folder in full, then examining its entries with lstat and
 * descending into directories. Files and unreadable entries go to the two callbacks. An error from
 * on_file passes up through every level of the recursion and ends the walk, while an unreadable
 * entry is reported and passed over.
 */
#include "scanner/session_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

// The names in `folder`, or none when it cannot be listed completely. Read whole and closed before
// anything below it is opened, so a deep tree holds one descriptor at a time.
std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    // The entry may have been replaced by a link since lstat called it a directory; the open then
    // fails instead of following it.
    if (!follow) flags |= O_NOFOLLOW;
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds; after that closedir closes it.
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells which, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    // A partial listing is discarded, so the folder is reported as unreadable rather than walked
    // in part.
    if (err != 0) return std::nullopt;
    return names;
}

Status walk(const std::filesystem::path& folder, bool follow, const SessionWalk& w) {
    auto names = list_folder(folder, follow);
    if (!names) {
        w.on_unreadable(folder);
        return ok();
    }
    for (const std::string& name : *names) {
        const std::filesystem::path child = folder / name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) {
            w.on_unreadable(child);
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            QM_TRY(walk(child, false, w));
            continue;
        }
        QM_TRY(w.on_file(child, st));
    }
    return ok();
}

}  // namespace

Result<bool> walk_session_folder(const std::filesystem::path& folder, const SessionWalk& w) {
    struct stat st {};
    // stat, unlike the lstat used below the folder, follows a link.
    if (::stat(folder.c_str(), &st) != 0) return false;
    QM_TRY(walk(folder, true, w));
    return true;
}

}  // namespace qm
