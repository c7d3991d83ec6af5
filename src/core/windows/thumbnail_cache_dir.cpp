#include "core/thumbnail_cache.h"

#include <QDir>

namespace quillbox {

// %LOCALAPPDATA%, else %APPDATA%, else the temporary folder; then Pellomar\thumbnails.
QString thumbnailCacheDir() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("APPDATA");
    }
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("Pellomar/thumbnails")));
}

} // namespace quillbox
