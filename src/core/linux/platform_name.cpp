/*
 * Supplies the fixed Linux platform name and a description that adds the kernel version.
 */
#include "core/platform_info.h"

#include <QSysInfo>

namespace quillbox {

QString platformName() {
    return QStringLiteral("linux");
}

QString osDescription() {
    return QStringLiteral("linux ") + QSysInfo::kernelVersion();
}

} // namespace quillbox
