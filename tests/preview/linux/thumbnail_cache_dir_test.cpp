/*
 * Checks how the thumbnail cache folder follows XDG_CACHE_HOME by setting the variable, asking for
 * the folder and finally restoring the old value. The folder is expected to change with the
 * variable within one process.
 */
#include "preview/thumbnail_cache.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(ThumbnailCacheDir, FollowsXdgCacheHome) {
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const bool hadSaved = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    struct Case {
        const char* value; // nullptr: unset
        QString expected;
    };
    const QString home = QDir::homePath();
    // A relative or empty value is treated like an unset one and leads to .cache in the home
    // folder, and a trailing slash does not produce a double one.
    const Case cases[] = {
        {"/var/cache/me", QStringLiteral("/var/cache/me/Pellomar/thumbnails")},
        {"/var/cache/me/", QStringLiteral("/var/cache/me/Pellomar/thumbnails")},
        {"relative/cache", home + QStringLiteral("/.cache/Pellomar/thumbnails")},
        {"", home + QStringLiteral("/.cache/Pellomar/thumbnails")},
        {nullptr, home + QStringLiteral("/.cache/Pellomar/thumbnails")},
    };
    for (const Case& c : cases) {
        if (c.value) {
            qputenv("XDG_CACHE_HOME", c.value);
        } else {
            qunsetenv("XDG_CACHE_HOME");
        }
        EXPECT_EQ(thumbnailCacheDir(), c.expected) << (c.value ? c.value : "(unset)");
    }
    if (hadSaved) {
        qputenv("XDG_CACHE_HOME", saved);
    } else {
        qunsetenv("XDG_CACHE_HOME");
    }
}

} // namespace
