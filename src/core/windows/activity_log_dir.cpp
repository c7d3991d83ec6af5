#include "core/activity_log.h"

#include <QDir>

namespace quillbox {

// %LOCALAPPDATA%, else %APPDATA%, else the temporary folder; then Quillbox.
QString ActivityLog::defaultDir() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("APPDATA");
    }
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("Quillbox")));
}

} // namespace quillbox
