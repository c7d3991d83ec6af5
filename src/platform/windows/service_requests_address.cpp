// The background program's pipe on Windows: named after the user and the session, as the
// window's is.
#include "platform/service_requests.h"

namespace quillbox {

QString ServiceRequests::address() {
    return QStringLiteral("QuillboxService-%1-%2-%3")
        .arg(qEnvironmentVariable("USERDOMAIN"), qEnvironmentVariable("USERNAME"),
             qEnvironmentVariable("SESSIONNAME"));
}

} // namespace quillbox
