/*
 * Finds the process's own sockets by walking its descriptor table in /proc and turns TCP_NODELAY
 * on for those that lead to the given server. Each numeric entry goes through connectedTo, which
 * asks the kernel for protocol and peer; a descriptor failing any check is passed over and the
 * walk goes on. Nothing is kept between calls, so each call scans afresh.
 */
#include "server/low_delay.h"

#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quillbox {

namespace {

// Whether the descriptor is a TCP connection whose peer is one of the addresses at the port.
bool connectedTo(int fd, const QList<QHostAddress>& peers, quint16 port) {
    int protocol = 0;
    socklen_t length = sizeof protocol;
    // Files and pipes drop out here too, since getsockopt fails on anything but a socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP) {
        return false;
    }
    sockaddr_storage address{};
    // getsockopt has overwritten the length, and getpeername reads it as the room available.
    length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    QHostAddress peer;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        // The port is stored in network order: on a little-endian machine 443 would read as 47873
        // unconverted.
        if (ntohs(v4.sin_port) != port) {
            return false;
        }
        peer.setAddress(reinterpret_cast<const sockaddr*>(&v4));
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (ntohs(v6.sin6_port) != port) {
            return false;
        }
        peer.setAddress(reinterpret_cast<const sockaddr*>(&v6));
    } else {
        return false;
    }
    for (const QHostAddress& wanted : peers) {
        // Tolerant, so that an IPv4 peer reported in IPv6-mapped form still matches its plain IPv4
        // address.
        if (peer.isEqual(wanted, QHostAddress::TolerantConversion)) {
            return true;
        }
    }
    return false;
}

} // namespace

void sendWithoutDelay(const QList<QHostAddress>& peers, quint16 port) {
    if (peers.isEmpty()) {
        return;
    }
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (!descriptors) {
        return;
    }
    // The listing includes the descriptor opendir itself holds.
    const int own = ::dirfd(descriptors);
    while (const dirent* entry = ::readdir(descriptors)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // "." and ".." yield no digits, leaving end at the start of the name.
        if (end == entry->d_name || *end != '\0' || number == own) {
            continue;
        }
        const int fd = static_cast<int>(number);
        if (!connectedTo(fd, peers, port)) {
            continue;
        }
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay == 0) {
            noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        }
    }
    ::closedir(descriptors);
}

} // namespace quillbox
