#pragma once

#include "files/sandbox.h"
#include "trash/trash.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

// The desktop's trash on Linux, as the freedesktop.org Trash specification lays it out: a trash
// folder holding files/ (the deleted items) and info/ (one "<name>.trashinfo" record per item,
// under the same name). File managers, "gio trash" and "trash-put" use the same folders, so what
// one of them deleted can be restored here and the other way round.
namespace quillbox {

// What a ".trashinfo" record says.
struct TrashInfo {
    QString path;        // the item's former path, decoded
    QDateTime deletedAt; // local time; invalid when the record has no readable date
};

// The record of a deletion:
//   [Trash Info]
//   Path=<the absolute path, UTF-8, percent-encoded except "/" and the unreserved characters>
//   DeletionDate=<local time as YYYY-MM-DDThh:mm:ss>
QByteArray formatTrashInfo(const QString& path, const QDateTime& deletedAt);

// Reads a record; nothing unless its first group is [Trash Info] and it has a Path that decodes
// to an absolute path in UTF-8. Blank lines and comments are skipped, keys of other groups are
// ignored, the first value of a key counts.
std::optional<TrashInfo> parseTrashInfo(const QByteArray& bytes);

// The user's home trash: $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/Trash.
QString homeTrashFolder();

// Items on the file system of the home trash go to the home trash; every other item (another
// disk, a removable volume, a network mount) goes to the folder trash of its root, as the Windows
// Recycle Bin does for removable drives. Restoring looks for the newest record of the path in the
// home trash first and asks the folder trash when there is none.
//
// Holds no state in memory: the trash folders are the state.
class FreedesktopTrash : public Trash {
public:
    FreedesktopTrash(std::shared_ptr<const Sandbox> sandbox, FolderTrash fallback,
                     QString trashFolder = homeTrashFolder());

    // An empty text when the item went to the home trash; the folder trash's entry otherwise.
    QCoro::Task<QString> moveToTrash(SandboxedPath path, std::stop_token stop = {}) override;

    // With `trashedAs`, the folder trash alone restores. Otherwise the newest deletion of the
    // path recorded in the home trash (a record whose Path is exactly the canonical path and
    // whose item is still in files/) comes back, and its record is removed; when there is none,
    // the folder trash is searched by name.
    QCoro::Task<SandboxedPath> restore(SandboxedPath path, std::optional<QString> trashedAs = std::nullopt,
                                       std::stop_token stop = {}) override;

    const QString& trashFolder() const noexcept { return trashFolder_; }

private:
    // A deletion recorded in the home trash.
    struct Deletion {
        QString itemPath; // in files/
        QString infoPath; // in info/
    };
    // The newest deletion of a canonical path: the latest DeletionDate (a record without one
    // counts as the oldest), then the record written last.
    std::optional<Deletion> _newestDeletion(const QString& canonicalPath) const;
    bool _onTrashFileSystem(const files::Details& item) const;
    QCoro::Task<void> _moveToHomeTrash(files::Place item, SandboxedPath path, std::stop_token stop) const;

    std::shared_ptr<const Sandbox> sandbox_;
    FolderTrash fallback_;
    QString trashFolder_;
};

} // namespace quillbox
