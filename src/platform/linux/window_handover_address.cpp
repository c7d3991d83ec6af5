// The window's socket on Linux: beside the programs' locks in $XDG_RUNTIME_DIR/quillbox (0700),
// or /tmp/quillbox-<uid> without a runtime folder.
#include "platform/window_handover.h"

#include <QFile>
#include <unistd.h>

namespace quillbox {

QString WindowHandover::address() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray folder =
        runtime.startsWith('/') ? runtime + "/quillbox" : "/tmp/quillbox-" + QByteArray::number(::geteuid());
    return QFile::decodeName(folder) + QStringLiteral("/window.socket");
}

} // namespace quillbox
