/*
 * Walks the process's open descriptors in /proc/self/fd and sets TCP_NODELAY on stream sockets
 * whose peer uses the given port. Each descriptor is tested by type, then peer port, then current
 * option, and one that fails a test is passed over silently. Connections opened later are not
 * covered, so the call has to be repeated for them.
 */
#include "core/low_delay.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quillbox {

namespace {

// Gives -1, which is no valid port, for unconnected sockets and for families other than IPv4 and
// IPv6.
int peerPortOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

} // namespace

void sendWithoutDelay(int peerPort) {
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (!descriptors) {
        return;
    }
    const int own = ::dirfd(descriptors);
    while (const dirent* entry = ::readdir(descriptors)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // "." and ".." are not numbers, and `own` is the descriptor of this listing itself.
        if (end == entry->d_name || *end != '\0' || fd == own) {
            continue;
        }
        const int socket = static_cast<int>(fd);
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM ||
            peerPortOf(socket) != peerPort) {
            continue;
        }
        int noDelay = 0;
        length = sizeof noDelay;
        if (::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay == 0) {
            noDelay = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        }
    }
    ::closedir(descriptors);
}

} // namespace quillbox
