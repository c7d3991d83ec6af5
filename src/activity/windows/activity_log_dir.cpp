/*
 * Places the Windows log folder under the user's local application data.
 */
#include "activity/activity_log.h"
#include "core/windows/local_app_data.h"

namespace quillbox {

QString ActivityLog::defaultDir() {
    return localAppDataFolder(QStringLiteral("Quillbox"));
}

} // namespace quillbox
