/*
 * Answers from the environment alone whether a desktop exists and which Qt platforms to try.
 */
#include "service/desktop_session.h"

namespace quillbox {

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool preferWorkingPlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        return false;
    }
    // Read when QApplication is constructed, so it must be set before; names are tried left to
    // right.
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb;offscreen" : "wayland;xcb;offscreen");
    return true;
}

QString windowProgramName() {
    return QStringLiteral("quillbox");
}

} // namespace quillbox
