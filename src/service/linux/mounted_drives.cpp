/*
 * Finds drives to offer by joining the mount table with udev's link folders on the device path.
 * readDriveSources first gathers both into a DriveSources, and newDrivesIn then filters that
 * snapshot by media folder, serial and roots; currentNewDrives chains the two over the live
 * system. The join works on exact strings, so the lookup tables must also hold devices under the
 * spelling the mount table uses. A file that cannot be opened yields empty content, not an error.
 */
#include "service/linux/mounted_drives.h"

#include "files/path_rules.h"
#include "service/new_drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace quillbox {

namespace {

// The -1 for a character that is no hex digit is what lets decodeUdevName tell an escape from a
// plain backslash.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Tested in both directions: for a drive at /media/ann/disk, the root /media/ann/disk/photos lies
// on it and the root /media/ann contains it, and either one counts as shared.
bool sharedAlready(const QString& mountPoint, const QStringList& roots) {
    const PathRules& rules = posixPathRules();
    for (const QString& root : roots) {
        if (rules.equalsOrIsWithin(root, mountPoint) || rules.equalsOrIsWithin(mountPoint, root)) {
            return true;
        }
    }
    return false;
}

// Where a device path leads; the path itself when it leads nowhere that exists.
QString resolvedDevice(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // /proc files report a size of 0: read until the end.
    return file.readAll();
}

} // namespace

QList<NewDrive> newDrivesIn(const DriveSources& sources, const QStringList& knownSerials,
                            const QStringList& roots) {
    const QList<MountEntry> mounts = mountsIn(sources.mountTable);
    QStringList points;
    points.reserve(mounts.size());
    for (const MountEntry& mount : mounts) {
        points.append(mount.mountPoint);
    }

    struct Volume {
        QString mountPoint;
        QString serial;
        QString source;
    };
    QList<Volume> volumes;
    // A serial that is shared already is dealt with, on whichever mount point it shows up.
    QSet<QString> dealtWith(knownSerials.cbegin(), knownSerials.cend());
    // This pass only collects. A volume mounted twice may show its unshared mount point first, so
    // nothing can be offered until every mount has had the chance to put its serial into
    // dealtWith.
    for (const QString& point : removableVolumes(points, sources.mediaFolders)) {
        QString source;
        for (const MountEntry& mount : mounts) {
            if (mount.mountPoint == point) {
                source = mount.source; // the last mount on a path is the one seen there
            }
        }
        // A source without an entry gives an empty serial here.
        const QString serial = sources.uuids.value(source);
        if (serial.isEmpty()) {
            continue;
        }
        if (sharedAlready(point, roots)) {
            dealtWith.insert(serial);
        } else {
            volumes.append({point, serial, source});
        }
    }

    QList<NewDrive> drives;
    for (const Volume& volume : volumes) {
        if (dealtWith.contains(volume.serial)) {
            continue;
        }
        dealtWith.insert(volume.serial); // the same volume twice (a clone) is offered once
        QString name = sources.labels.value(volume.source);
        if (name.isEmpty()) {
            name = QFileInfo(volume.mountPoint).fileName();
        }
        drives.append(NewDrive{volume.mountPoint, volume.serial, name});
    }
    return drives;
}

QString decodeUdevName(const QByteArray& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An escape needs four bytes, hence the check of i + 3; a cut-off one is copied as it
        // stands. In My\x20Disk the backslash is at 2, the digits 2 and 0 give 0x20, a space, and
        // i moves to 5, so the loop goes on with D at 6.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexValue(name[i + 2]) >= 0 &&
            hexValue(name[i + 3]) >= 0) {
            bytes += static_cast<char>((hexValue(name[i + 2]) << 4) | hexValue(name[i + 3]));
            i += 3;
        } else {
            bytes += name[i];
        }
    }
    // Decoded only once all bytes are together, because one character can span several escapes:
    // \xc3\xa4 is a single letter.
    return QString::fromUtf8(bytes);
}

QHash<QString, QString> deviceLinks(const QString& folder) {
    QHash<QString, QString> links;
    const QDir dir(folder);
    // QDir::System is needed to list links that lead to device nodes.
    for (const QFileInfo& link :
         dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!link.isSymLink()) {
            continue;
        }
        // Empty for a link whose target is gone, which is then left out.
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty()) {
            links.insert(device, decodeUdevName(QFile::encodeName(link.fileName())));
        }
    }
    return links;
}

DriveSources readDriveSources(const QString& mountsFile, const QString& diskFolder,
                              const QStringList& mediaFolders) {
    DriveSources sources;
    sources.mountTable = readSmallFile(mountsFile);
    sources.mediaFolders = mediaFolders;
    sources.uuids = deviceLinks(diskFolder + QStringLiteral("/by-uuid"));
    sources.labels = deviceLinks(diskFolder + QStringLiteral("/by-label"));
    // Adds the table's own spelling as a second key. If /dev/mapper/data leads to /dev/dm-0, the
    // UUID found under /dev/dm-0 is entered under /dev/mapper/data too. Sources that are not
    // paths, such as tmpfs, are passed over.
    for (const MountEntry& mount : mountsIn(sources.mountTable)) {
        if (!mount.source.startsWith(QLatin1Char('/')) || sources.uuids.contains(mount.source)) {
            continue;
        }
        const QString device = resolvedDevice(mount.source);
        if (const auto uuid = sources.uuids.constFind(device); uuid != sources.uuids.cend()) {
            sources.uuids.insert(mount.source, *uuid);
        }
        if (const auto label = sources.labels.constFind(device); label != sources.labels.cend()) {
            sources.labels.insert(mount.source, *label);
        }
    }
    return sources;
}

QList<NewDrive> currentNewDrives(const QStringList& knownSerials, const QStringList& roots) {
    const QStringList media = userMediaFolders();
    return newDrivesIn(
        readDriveSources(QStringLiteral("/proc/self/mounts"), QStringLiteral("/dev/disk"), media),
        knownSerials, roots);
}

} // namespace quillbox
