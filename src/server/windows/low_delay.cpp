#include "server/low_delay.h"

namespace quillbox {

// Windows offers no list of a process's own sockets to go through; its connections keep Nagle's
// algorithm.
void sendWithoutDelay(const QList<QHostAddress>&, quint16) {}

} // namespace quillbox
