#pragma once

#include <QHostAddress>
#include <QList>

namespace quillbox {

// Turns Nagle's algorithm off (TCP_NODELAY) on this process's TCP connections whose peer is one of
// the given addresses at the given port and that still have it. Qt's HTTP stack leaves it on and
// offers no way to reach its sockets; with it on, the last piece of a request body smaller than a
// segment waits for the server's delayed acknowledgement of what went before (some 40 ms), and on
// loopback, where segments are 64 KiB, that is nearly every request. Where connections cannot be
// found this way it does nothing.
//
// Descriptors are looked at while other threads may close and reuse them: each one is checked to
// be a TCP connection to the server just before the option is set, and setting TCP_NODELAY is the
// only change ever made, which is harmless to any socket a reused number may stand for by then.
void sendWithoutDelay(const QList<QHostAddress>& peers, quint16 port);

} // namespace quillbox
