#pragma once

#include <httplib.h>
#include <optional>

namespace pellomar::devserver {

// The socket that a request came in on, for a handler that holds the request (a long poll) and
// wants to know whether the client is still waiting for the answer. The handler's thread owns the
// socket until it answers, so the descriptor stays valid for that long.
class PeerConnection {
public:
    // The socket whose addresses are the request's; nothing when none is found.
    static std::optional<PeerConnection> of(const httplib::Request& request);

    // False once the client has closed its side of the connection or the connection broke.
    bool attended() const;

private:
    explicit PeerConnection(int fd) : fd_(fd) {}

    int fd_;
};

} // namespace pellomar::devserver
