// The background program's socket on Linux: beside the window's, in the programs' private runtime
// folder.
#include "platform/service_requests.h"
#include "platform/window_handover.h"

#include <QFileInfo>

namespace quillbox {

QString ServiceRequests::address() {
    return QFileInfo(WindowHandover::address()).path() + QStringLiteral("/service.socket");
}

} // namespace quillbox
