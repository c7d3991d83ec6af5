/*
 * Puts the thumbnail folder beneath the XDG cache home.
 */
#include "core/linux/xdg_cache.h"
#include "preview/thumbnail_cache.h"

namespace quillbox {

QString thumbnailCacheDir() {
    return xdgCacheHome() + QStringLiteral("/Pellomar/thumbnails");
}

} // namespace quillbox
