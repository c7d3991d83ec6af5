/*
 * Finds the cache and state base folders by one shared rule, with the environment consulted before
 * the home folder.
 */
#include "core/linux/xdg_cache.h"

#include <QDir>

namespace quillbox {

namespace {

QString baseFolder(const char* variable, const QString& fallback) {
    const QString configured = qEnvironmentVariable(variable);
    // An unset variable reads as empty and so takes the fallback too.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) {
        return QDir::cleanPath(configured);
    }
    return QDir::homePath() + fallback;
}

} // namespace

QString xdgCacheHome() {
    return baseFolder("XDG_CACHE_HOME", QStringLiteral("/.cache"));
}

QString xdgStateHome() {
    return baseFolder("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}

} // namespace quillbox
