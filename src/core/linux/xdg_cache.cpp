#include "core/linux/xdg_cache.h"

#include <QDir>

namespace quillbox {

QString xdgCacheHome() {
    const QString configured = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) {
        return QDir::cleanPath(configured);
    }
    return QDir::homePath() + QStringLiteral("/.cache");
}

} // namespace quillbox
