/*
 * Finds a request's socket by going through the process's open descriptors in /proc/self/fd and
 * comparing the addresses at both ends with those in the request. The object found keeps the bare
 * descriptor number: it neither duplicates nor closes it, so it must not outlive the connection.
 */
#include "devserver/peer_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

namespace pellomar::devserver {

namespace {

struct Address {
    std::string host;
    int port = -1;
};

// Gives the address as text, since the request holds its addresses that way, and the port in host
// byte order. A socket of another family, such as a Unix socket, gives nothing.
std::optional<Address> addressOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return Address{text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return Address{text, ntohs(v6.sin6_port)};
    }
    return std::nullopt;
}

bool matches(int fd, const httplib::Request& request) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return false;
    }
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    // A listening socket has no peer, so getpeername fails and rules it out.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
        return false;
    }
    const auto ours = addressOf(local);
    const auto theirs = addressOf(remote);
    // Connections to one server share the local address and port, so it takes the remote end to
    // tell them apart.
    return ours && theirs && ours->port == request.local_port && theirs->port == request.remote_port &&
           ours->host == request.local_addr && theirs->host == request.remote_addr;
}

} // namespace

std::optional<PeerConnection> PeerConnection::of(const httplib::Request& request) {
    if (request.local_port <= 0 || request.remote_port <= 0) {
        return std::nullopt;
    }
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) {
        return std::nullopt;
    }
    std::optional<PeerConnection> found;
    while (const dirent* item = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(item->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that opendir itself holds
        // for this listing.
        if (end == item->d_name || *end != '\0' || fd == dirfd(folder)) {
            continue;
        }
        if (matches(static_cast<int>(fd), request)) {
            found = PeerConnection(static_cast<int>(fd));
            break;
        }
    }
    closedir(folder);
    return found;
}

bool PeerConnection::attended() const {
    char byte = 0;
    // Peeking leaves the byte in place for the server to read as part of the next request, and
    // MSG_DONTWAIT keeps the call from blocking.
    const ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
        return true; // the client already sent its next request
    }
    // A result of 0 means the client closed its side. EAGAIN is the usual case of a client that
    // waits quietly, and EINTR says nothing about the connection, so it counts as still there.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

} // namespace pellomar::devserver
