#include "server/low_delay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillbox;

namespace {

// A listening socket on a loopback address (at the given port, or any) and a connection to it.
struct Loopback {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    quint16 port = 0;

    explicit Loopback(const char* host = "127.0.0.1", quint16 at = 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(at);
        EXPECT_EQ(::inet_pton(AF_INET, host, &address.sin_addr), 1);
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

TEST(SendWithoutDelay, OnlyConnectionsToThatAddressAndPortGetNoDelay) {
    Loopback server;
    Loopback otherPort;
    Loopback otherAddress("127.0.0.2", server.port); // the same port on another address
    ASSERT_FALSE(noDelay(server.client));
    sendWithoutDelay({QHostAddress(QStringLiteral("127.0.0.1"))}, server.port);
    EXPECT_TRUE(noDelay(server.client));
    EXPECT_FALSE(noDelay(otherPort.client));
    EXPECT_FALSE(noDelay(otherAddress.client));
    EXPECT_FALSE(noDelay(server.listener)); // no peer: not a connection to the server

    // The server given by its IPv6 form of the same address.
    sendWithoutDelay({QHostAddress(QStringLiteral("::ffff:127.0.0.2"))}, server.port);
    EXPECT_TRUE(noDelay(otherAddress.client));
    EXPECT_FALSE(noDelay(otherPort.client));

    sendWithoutDelay({}, otherPort.port); // no address known: nothing is touched
    EXPECT_FALSE(noDelay(otherPort.client));
}
