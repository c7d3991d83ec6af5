#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Reading the Windows Recycle Bin: its "$I" records and the per-user folders that hold them. Pure
// file reading, so it is built and tested on every platform; the deletion through the shell and
// the trash that uses both live in the Windows backend (windows/windows_recycle_bin.h).
namespace quillbox {

using UtcMicroseconds = std::chrono::sys_time<std::chrono::microseconds>;

// One deletion found in the Recycle Bin.
struct RecycledItem {
    QString originalPath;      // the full path the item had before deletion
    UtcMicroseconds deletedAt; // when it was deleted
    QString infoPath;          // its record file, "$I…"
    QString dataPath;          // the deleted item itself: "$R" + the record's name after "$I"

    bool operator==(const RecycledItem&) const = default;
};

// A "$I" record (version 1 or 2, little-endian) read from its bytes; nothing when it is unusable:
// a file name that does not begin with "$I", fewer than 28 bytes, another version, or an empty
// path. The path ends at its first zero unit, at the version's limit (260 units, or the version 2
// count) or at the end of the bytes, whichever comes first.
std::optional<RecycledItem> parseRecycleInfo(const QString& infoPath, const QByteArray& bytes);

// The newest deletion of a path in the given Recycle Bin folders: records whose path, normalised
// and lower-cased by the Windows rules, equals the path's and whose "$R" item still exists. On
// equal times the first one found stays. Folders and records that cannot be read are skipped.
QCoro::Task<std::optional<RecycledItem>> findRecycled(QStringList folders, QString path);
std::optional<RecycledItem> _findRecycled(const QStringList& folders, const QString& path);

// The folders of a drive's Recycle Bin ("<drive root>\$Recycle.Bin\<user id>") that the current
// user may list, in listing order; other users' bins are left out. Empty when the Recycle Bin
// itself cannot be listed.
QStringList recycleBinFolders(const QString& driveRoot);

} // namespace quillbox
