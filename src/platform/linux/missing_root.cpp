#include "platform/missing_root.h"

#include "platform/linux/mounted_volumes.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace quillbox {

namespace {

// A mount point sits on another device than the folder that holds it.
bool isMountPoint(const QString& folder) {
    struct stat inside {};
    struct stat outside {};
    return ::stat(QFile::encodeName(folder).constData(), &inside) == 0 &&
           ::stat(QFile::encodeName(QFileInfo(folder).absolutePath()).constData(), &outside) == 0 &&
           inside.st_dev != outside.st_dev;
}

} // namespace

bool driveGoneAbove(const QString& nearestFolder) {
    const QStringList media =
        userMediaFolders() +
        QStringList{QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt")};
    for (const QString& folder : media) {
        if (nearestFolder == folder) {
            return true; // the drive's own mount folder went with it
        }
        if (nearestFolder.startsWith(folder + QLatin1Char('/'))) {
            // The drive's mount folder is the first one below; left behind empty once unplugged.
            const QString drive = folder + QLatin1Char('/') +
                                  nearestFolder.mid(folder.size() + 1).section(QLatin1Char('/'), 0, 0);
            return !isMountPoint(drive);
        }
    }
    return false;
}

} // namespace quillbox
