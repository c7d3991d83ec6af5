/*
 * Gives fixed answers for Windows; nothing is probed at run time.
 */
#include "service/desktop_session.h"

namespace quillbox {

bool hasDisplay() {
    return true;
}

bool preferWorkingPlatform() {
    return false;
}

QString windowProgramName() {
    return QStringLiteral("quillbox.exe");
}

} // namespace quillbox
