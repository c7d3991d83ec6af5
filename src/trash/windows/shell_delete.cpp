#include "trash/windows/shell_delete.h"

#include "files/path_rules.h"
#include "win32/shell_delete.h"
#include "win32/volumes.h"

namespace quillbox {

QString driveRootOf(const QString& path) {
    return path.left(windowsPathRules().rootLength(path));
}

bool isOnFixedDrive(const QString& path) {
    return win32::isFixedDriveRoot(driveRootOf(path).toStdWString());
}

int shellDelete(const QString& path) {
    return win32::shellDelete(path.toStdWString());
}

} // namespace quillbox
