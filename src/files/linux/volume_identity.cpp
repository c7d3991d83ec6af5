#include "files/volume_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace quillbox {

namespace {

std::optional<dev_t> deviceOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_dev;
}

// The UUID of the block device that holds the file system, from the links udev keeps.
QString uuidOf(dev_t device) {
    const QDir links(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString& name : links.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat info {};
        if (::stat(QFile::encodeName(links.filePath(name)).constData(), &info) == 0 &&
            S_ISBLK(info.st_mode) && info.st_rdev == device) {
            return name;
        }
    }
    return {};
}

} // namespace

std::optional<VolumeIdentity> volumeIdentity(const QString& folder) {
    const QString path = QFileInfo(folder).absoluteFilePath();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    // The mount point: the last folder on the way up that is still on the same device.
    QString mountPoint = path;
    for (QString above = QFileInfo(mountPoint).path(); above != mountPoint; above = QFileInfo(above).path()) {
        if (deviceOf(above) != info.st_dev) {
            break;
        }
        mountPoint = above;
    }
    return VolumeIdentity{static_cast<std::uint64_t>(info.st_dev), uuidOf(info.st_dev), mountPoint};
}

} // namespace quillbox
