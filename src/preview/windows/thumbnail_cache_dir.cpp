/*
 * Puts the thumbnail cache in a subfolder of the local application data.
 */
#include "core/windows/local_app_data.h"
#include "preview/thumbnail_cache.h"

namespace quillbox {

QString thumbnailCacheDir() {
    return localAppDataFolder(QStringLiteral("Pellomar/thumbnails"));
}

} // namespace quillbox
