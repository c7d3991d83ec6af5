#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace quillbox {

// One line of a mount table: what is mounted (a device path such as /dev/sdb1, or a name such as
// "proc") and where.
struct MountEntry {
    QString source;
    QString mountPoint;

    bool operator==(const MountEntry&) const = default;
};

// The entries of a mount table in the /proc/self/mounts form, in table order, with the kernel's
// octal escapes decoded in both fields.
QList<MountEntry> mountsIn(const QByteArray& table);

// The mount points of a mount table in the /proc/self/mounts form, in table order, with the
// kernel's octal escapes ("\040" for a blank) decoded.
QStringList mountPointsIn(const QByteArray& table);

// Where desktops mount the current user's removable volumes: /media/<user> and /run/media/<user>.
QStringList userMediaFolders();

// The mount points that lie directly in one of the media folders, sorted, without duplicates.
QStringList removableVolumes(const QStringList& mountPoints, const QStringList& mediaFolders);

} // namespace quillbox
