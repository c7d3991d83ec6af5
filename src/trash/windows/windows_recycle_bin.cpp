#include "trash/windows/windows_recycle_bin.h"

#include "core/worker.h"
#include "files/entity_moves.h"
#include "files/file_system.h"
#include "files/rooted.h"
#include "trash/windows/shell_delete.h"

#include <cerrno>
#include <utility>

namespace quillbox {

namespace {

// The shell's delete takes paths shorter than MAX_PATH only.
constexpr qsizetype maxShellPathUnits = 260;

} // namespace

WindowsRecycleBin::WindowsRecycleBin(std::shared_ptr<const Sandbox> sandbox, FolderTrash fallback,
                                     BinFolders binFolders)
    : sandbox_(std::move(sandbox)), fallback_(std::move(fallback)), binFolders_(std::move(binFolders)) {}

QCoro::Task<QString> WindowsRecycleBin::moveToTrash(SandboxedPath path, std::stop_token stop) {
    const QString canonical = path.path();
    if (canonical.size() >= maxShellPathUnits || !isOnFixedDrive(canonical)) {
        auto pending = fallback_.moveToTrash(std::move(path), std::move(stop));
        co_return co_await std::move(pending);
    }
    if (rooted::kindOf(path) == files::Kind::missing) {
        throw FileSystemError(QStringLiteral("Not found"), canonical, ENOENT);
    }
    auto deleting = onWorker(&shellDelete, canonical);
    const int code = co_await std::move(deleting);
    if (code != 0) {
        throw FileSystemError(QStringLiteral("Could not move to the Recycle Bin (error %1)").arg(code),
                              canonical,
                              code == -1 ? QStringLiteral("The operation was aborted")
                                         : QStringLiteral("The shell refused the deletion"));
    }
    co_return QString();
}

QCoro::Task<SandboxedPath> WindowsRecycleBin::restore(SandboxedPath path, std::optional<QString> trashedAs,
                                                      std::stop_token stop) {
    const QString canonical = path.path();
    if (trashedAs) {
        auto pending = fallback_.restore(std::move(path), std::move(trashedAs), std::move(stop));
        co_return co_await std::move(pending);
    }
    const QString driveRoot = driveRootOf(canonical);
    std::optional<RecycledItem> found;
    if (!driveRoot.isEmpty() && binFolders_) {
        auto searching = findRecycled(binFolders_(driveRoot), canonical);
        found = co_await std::move(searching);
    }
    if (!found) {
        auto pending = fallback_.restore(std::move(path), std::nullopt, std::move(stop));
        co_return co_await std::move(pending);
    }
    auto putting = putBack(files::placeOf(found->dataPath), std::move(path), std::move(stop));
    SandboxedPath placed = co_await std::move(putting);
    // The item is back; a record that cannot be deleted is still reported.
    files::removeFile(found->infoPath);
    co_return placed;
}

} // namespace quillbox
