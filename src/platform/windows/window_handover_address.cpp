// The window's pipe on Windows: named after the user and the session, as the programs' other
// session objects are, so that two signed-in users never meet on it.
#include "platform/window_handover.h"

namespace quillbox {

QString WindowHandover::address() {
    return QStringLiteral("QuillboxWindow-%1-%2-%3")
        .arg(qEnvironmentVariable("USERDOMAIN"), qEnvironmentVariable("USERNAME"),
             qEnvironmentVariable("SESSIONNAME"));
}

} // namespace quillbox
