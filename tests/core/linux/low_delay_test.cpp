/*
 * Checks that sendWithoutDelay, given only a port, turns on TCP_NODELAY for a connection that is
 * already open to that port and leaves other sockets alone. Two Loopback objects supply the
 * connections, and noDelay reads the option back.
 */
#include "core/low_delay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillbox;

namespace {

// A listening socket on 127.0.0.1 and a connection to it.
struct Loopback {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;

    Loopback() {
        // The port stays 0, so the system picks a free one at bind; getsockname then fills it in
        // for connect.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
    }
    ~Loopback() {
        ::close(client);
        ::close(listener);
    }
};

bool noDelay(int socket) {
    int on = 0;
    socklen_t length = sizeof on;
    EXPECT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    return on != 0;
}

} // namespace

TEST(SendWithoutDelay, OnlyConnectionsToThatPortGetNoDelay) {
    Loopback server;
    Loopback other;
    // The option must be off beforehand, or finding it on later would prove nothing.
    ASSERT_FALSE(noDelay(server.client));
    sendWithoutDelay(server.port);
    EXPECT_TRUE(noDelay(server.client));
    EXPECT_FALSE(noDelay(other.client));
    EXPECT_FALSE(noDelay(server.listener)); // no peer: not a connection to the port
}
