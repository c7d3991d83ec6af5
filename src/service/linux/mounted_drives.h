#pragma once

// Plugged-in drives on Linux: volumes mounted directly in the user's media folders
// (/media/<user>, /run/media/<user>), told apart by their file-system UUID and named by their
// label, both as udev publishes them under /dev/disk.

#include "platform/background_supervisor.h"
#include "platform/linux/mounted_volumes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillbox {

// What drive discovery looks at, read from the system by readDriveSources.
struct DriveSources {
    QByteArray mountTable;          // in the /proc/self/mounts form
    QHash<QString, QString> uuids;  // device path -> file-system UUID
    QHash<QString, QString> labels; // device path -> volume label
    QStringList mediaFolders;       // where removable volumes are mounted
};

// The drives of the sources that may be offered for sharing (see currentNewDrives), sorted by
// mount point. A volume without a UUID cannot be remembered once decided on, so it is not offered.
// When a path has several mounts, the last one (the one on top) counts. The name is the label,
// else the mount point's folder name.
QList<NewDrive> newDrivesIn(const DriveSources& sources, const QStringList& knownSerials,
                            const QStringList& roots);

// A name from a /dev/disk/by-* folder with udev's escapes ("My\x20Disk") decoded.
QString decodeUdevName(const QByteArray& name);

// The links of a /dev/disk/by-* folder: the device each one leads to (links resolved) -> the
// link's decoded name. Empty when the folder cannot be read.
QHash<QString, QString> deviceLinks(const QString& folder);

// Reads the mount table and the UUID and label links. Mount sources that are links themselves
// (/dev/mapper/<name>) are entered under their own path too, so the table's names find them.
DriveSources readDriveSources(const QString& mountsFile = QStringLiteral("/proc/self/mounts"),
                              const QString& diskFolder = QStringLiteral("/dev/disk"),
                              const QStringList& mediaFolders = userMediaFolders());

} // namespace quillbox
