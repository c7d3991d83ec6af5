#include "platform/missing_root.h"

#include <QDir>
#include <QFileInfo>

namespace quillbox {

QString missingRootReason(const QString& root) {
    const QFileInfo info(root);
    if (info.exists()) {
        if (!info.isDir()) {
            return QStringLiteral("it is no longer a folder");
        }
        if (!info.isReadable() || !info.isExecutable()) {
            return QStringLiteral("this user may not open it");
        }
        return QStringLiteral("it could not be reached at the last check");
    }
    // The nearest folder above it that is there tells a missing drive from a missing folder.
    QString above = QDir::cleanPath(info.absoluteFilePath());
    for (;;) {
        const QString parent = QFileInfo(above).absolutePath();
        if (parent == above) {
            return QStringLiteral("its drive is not plugged in"); // not even the drive is there
        }
        above = parent;
        if (QFileInfo(above).isDir()) {
            break;
        }
    }
    if (driveGoneAbove(above)) {
        return QStringLiteral("its drive is not plugged in");
    }
    return QStringLiteral("it was moved, renamed or deleted");
}

} // namespace quillbox
