#include "support/socket_cut.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qm::test {
namespace {

int port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != dirfd(dir)) fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    return fds;
}

// Local and peer port of a connected TCP socket, or false.
bool ports_of(int fd, int& local, int& peer) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    local = port_of(addr);
    len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    peer = port_of(addr);
    return local >= 0 && peer >= 0;
}

// Putting /dev/null over the descriptor drops the last reference to the connection, so the kernel
// closes it; the owner then reads end of file and its writes vanish (no SIGPIPE).
void cut(int fd) {
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return;
    dup2(null_fd, fd);
    close(null_fd);
}

}  // namespace

bool cut_connection(int local_port, int peer_port) {
    for (int fd : open_descriptors()) {
        int local = 0, peer = 0;
        if (ports_of(fd, local, peer) && local == local_port && peer == peer_port) {
            cut(fd);
            return true;
        }
    }
    return false;
}

void cut_connections(int local_port) {
    for (int fd : open_descriptors()) {
        int local = 0, peer = 0;
        if (ports_of(fd, local, peer) && local == local_port) cut(fd);
    }
}

}  // namespace qm::test
