/*
 * Places the Linux log folder under the user's XDG state home.
 */
#include "activity/activity_log.h"
#include "core/linux/xdg_cache.h"

namespace quillbox {

QString ActivityLog::defaultDir() {
    return xdgStateHome() + QStringLiteral("/quillbox");
}

} // namespace quillbox
