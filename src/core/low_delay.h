#pragma once

namespace quillbox {

// Turns Nagle's algorithm off (TCP_NODELAY) on this process's TCP connections to the given port
// that still have it. Qt's HTTP stack leaves it on and offers no way to reach its sockets; with it
// on, the last piece of a request body smaller than a segment waits for the server's delayed
// acknowledgement of what went before (some 40 ms), and on loopback, where segments are 64 KiB,
// that is nearly every request. Where connections cannot be found this way it does nothing.
void sendWithoutDelay(int peerPort);

} // namespace quillbox
