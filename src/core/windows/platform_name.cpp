/*
 * Names the platform, as a fixed word or with the kernel version added.
 */
#include "core/platform_info.h"

#include <QSysInfo>

namespace quillbox {

QString platformName() {
    return QStringLiteral("windows");
}

QString osDescription() {
    return QStringLiteral("windows ") + QSysInfo::kernelVersion();
}

} // namespace quillbox
