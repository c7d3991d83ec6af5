#pragma once

#include <QByteArray>
#include <QStringList>

namespace quillbox {

// The mount points of a mount table in the /proc/self/mounts form, in table order, with the
// kernel's octal escapes ("\040" for a blank) decoded.
QStringList mountPointsIn(const QByteArray& table);

// Where desktops mount the current user's removable volumes: /media/<user> and /run/media/<user>.
QStringList userMediaFolders();

// The mount points that lie directly in one of the media folders, sorted, without duplicates.
QStringList removableVolumes(const QStringList& mountPoints, const QStringList& mediaFolders);

} // namespace quillbox
