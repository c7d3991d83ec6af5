#pragma once

#include "files/sandbox.h"
#include "trash/recycle_bin.h"
#include "trash/trash.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace quillbox {

// The trash on Windows: items on local fixed drives go to the Recycle Bin through the shell, where
// the desktop shows them and can put them back; everything else (removable and network drives,
// paths of 260 units or more) goes to the folder trash of its root. Restoring looks for the newest
// deletion of the path in the Recycle Bin's records first and asks the folder trash when there is
// none.
//
// Holds no state in memory: the Recycle Bin's folders and the folder trash are the state.
class WindowsRecycleBin : public Trash {
public:
    // The Recycle Bin folders to search for a drive root such as "C:\".
    using BinFolders = std::function<QStringList(const QString& driveRoot)>;

    WindowsRecycleBin(std::shared_ptr<const Sandbox> sandbox, FolderTrash fallback,
                      BinFolders binFolders = recycleBinFolders);

    // An empty text when the item went to the Recycle Bin; the folder trash's entry otherwise. A
    // refusal of the shell fails the deletion: nothing falls back to the folder trash then.
    QCoro::Task<QString> moveToTrash(SandboxedPath path, std::stop_token stop = {}) override;

    // With `trashedAs`, the folder trash alone restores. Otherwise the newest deletion of the path
    // in the drive's Recycle Bin comes back, and its "$I" record is deleted; when there is none,
    // the folder trash is searched by name.
    QCoro::Task<SandboxedPath> restore(SandboxedPath path, std::optional<QString> trashedAs = std::nullopt,
                                       std::stop_token stop = {}) override;

private:
    std::shared_ptr<const Sandbox> sandbox_;
    FolderTrash fallback_;
    BinFolders binFolders_;
};

} // namespace quillbox
