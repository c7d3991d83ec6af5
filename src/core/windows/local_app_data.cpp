/*
 * Builds a folder path from the environment; an empty variable counts as unset, and nothing is
 * created on disk here.
 */
#include "core/windows/local_app_data.h"

#include <QDir>

namespace quillbox {

QString localAppDataFolder(const QString& subfolder) {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("APPDATA");
    }
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return QDir::toNativeSeparators(QDir(base).filePath(subfolder));
}

} // namespace quillbox
