/*
 * Places the thumbnail cache below the user's local application data.
 */
#include "core/thumbnail_cache.h"
#include "core/windows/local_app_data.h"

namespace quillbox {

QString thumbnailCacheDir() {
    return localAppDataFolder(QStringLiteral("Pellomar/thumbnails"));
}

} // namespace quillbox
