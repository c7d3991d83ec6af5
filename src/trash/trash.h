#pragma once

#include "core/agent_model.h"
#include "core/clock.h"
#include "core/errors.h"
#include "files/file_system.h"
#include "files/sandbox.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillbox {

// A restore found nothing to put back.
class NotInTrash : public Error {
public:
    explicit NotInTrash(QString path);
    const QString& path() const noexcept { return path_; }

private:
    QString path_;
};

// The failure of a restore that found nothing to put back at the path, for the server and the user.
CommandFailure noLongerInTrash(const QString& path);

// What the engine deletes to and restores from, whichever trash stands behind it: the folder
// trash below, the freedesktop.org trash on Linux or the Recycle Bin on Windows.
class Trash {
public:
    virtual ~Trash() = default;

    // Moves an existing item (not a root) into the trash. The result is the entry's path when the
    // item went to a folder trash (the entry a later restore may name as `trashedAs`), and an empty
    // text when it went to the desktop's trash, which keeps its own record of it. A move that must
    // copy (the trash is on another file system) is cut short by the stop with DeferCommand, the
    // item left where it was.
    virtual QCoro::Task<QString> moveToTrash(SandboxedPath path, std::stop_token stop = {}) = 0;

    // Puts an item back at the path (or at a free name next to it) and gives where it now is.
    // Fails with NotInTrash when there is nothing to put back. A restore that must copy is cut
    // short by the stop with DeferCommand, the item left in the trash.
    virtual QCoro::Task<SandboxedPath> restore(SandboxedPath path,
                                               std::optional<QString> trashedAs = std::nullopt,
                                               std::stop_token stop = {}) = 0;

protected:
    Trash() = default;
    Trash(const Trash&) = default;
    Trash& operator=(const Trash&) = default;
};

// The trash that works everywhere: a folder ".quillbox-trash" directly inside each shared root,
// holding each deleted item under the name "<deletion time in epoch milliseconds>-<base name>".
// Nothing else is recorded; an item is found again by its root and its base name. All state is on
// disk.
class FolderTrash : public Trash {
public:
    static inline const QString folderName = QStringLiteral(".quillbox-trash");

    // The clock stamps the entries; systemClock() when none is given.
    explicit FolderTrash(std::shared_ptr<const Sandbox> sandbox, std::shared_ptr<Clock> clock = nullptr);

    // Moves an existing item (not a root) into its root's trash folder and gives the entry's path.
    // Two items of the same name deleted in the same millisecond never share an entry: the later
    // one takes the next free stamp. A trash folder that is a link is never used.
    QCoro::Task<QString> moveToTrash(SandboxedPath path, std::stop_token stop = {}) override;

    // Puts an item back at the path (or at a free name next to it) and gives where it now is: the
    // entry `trashedAs` when it is still there, else the newest entry of the path's base name. The
    // entry is reached beneath the trash folder: a link in it never leads out of it.
    QCoro::Task<SandboxedPath> restore(SandboxedPath path, std::optional<QString> trashedAs = std::nullopt,
                                       std::stop_token stop = {}) override;

private:
    // The name of the entry of the base name with the greatest stamp in a trash folder, if any.
    static std::optional<QString> _newestEntry(const files::Folder& trashFolder, const QString& baseName);
    std::optional<files::Place> _namedEntry(const SandboxedPath& path, const QString& trashedAs) const;

    std::shared_ptr<const Sandbox> sandbox_;
    std::shared_ptr<Clock> clock_;
};

} // namespace quillbox
