#include "scanner/session_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/canonical_path.h"
#include "scanner/session_dirs.h"

namespace qm {
namespace {

struct Walker {
    const SessionWalk& walk;
    std::vector<std::filesystem::path> real_dirs;
    // The folders listed so far, by device and inode: a link cannot bring the walk back to one.
    std::set<std::pair<dev_t, ino_t>> listed;

    // The names in `folder`, or none when it cannot be listed completely; an empty list for a
    // folder listed before. Read whole and closed before anything below it is opened, so a deep
    // tree holds one descriptor at a time.
    std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder, bool follow) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
        if (!follow) flags |= O_NOFOLLOW;
        const int fd = ::open(folder.c_str(), flags);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (!listed.emplace(st.st_dev, st.st_ino).second) {
            ::close(fd);
            return std::vector<std::string>{};
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) break;
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
        }
        const int err = errno;
        ::closedir(dir);
        if (err != 0) return std::nullopt;
        return names;
    }

    // A link to a folder outside the session folders that does not hold one of them either.
    bool leads_out(const std::filesystem::path& link) const {
        struct stat st {};
        if (::stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        auto real = platform::canonical_path(link.native());
        if (!real) return false;
        const std::filesystem::path target(*real);
        return std::none_of(real_dirs.begin(), real_dirs.end(), [&](const std::filesystem::path& dir) {
            return target == dir || lies_within(target, dir) || lies_within(dir, target);
        });
    }

    Status walk_folder(const std::filesystem::path& folder, bool follow) {
        auto names = list_folder(folder, follow);
        if (!names) {
            walk.on_unreadable(folder);
            return ok();
        }
        for (const std::string& name : *names) {
            const std::filesystem::path child = folder / name;
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0) {
                walk.on_unreadable(child);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (leads_out(child)) QM_TRY(walk_folder(child, true));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                QM_TRY(walk_folder(child, false));
                continue;
            }
            QM_TRY(walk.on_file(child, st));
        }
        return ok();
    }
};

}  // namespace

Status walk_session_folders(const std::filesystem::path& codex_home, const SessionWalk& walk) {
    Walker walker{walk, real_session_dirs(codex_home), {}};
    for (const auto& dir : session_dirs(codex_home)) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            // Missing is normal (no archived sessions yet); anything else hides what it holds.
            if (errno != ENOENT && errno != ENOTDIR) walk.on_unreadable(dir);
            continue;
        }
        QM_TRY(walker.walk_folder(dir, true));
    }
    return ok();
}

}  // namespace qm
