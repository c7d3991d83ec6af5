#include "trash/trash.h"

#include "core/worker.h"
#include "files/entity_moves.h"
#include "files/file_system.h"
#include "files/rooted.h"

#include <QDateTime>
#include <cerrno>

namespace quillbox {

CommandFailure noLongerInTrash(const QString& path) {
    return CommandFailure(QStringLiteral("It's no longer in the trash (it may have been emptied): ") + path,
                          QStringLiteral("not_in_trash"));
}

namespace {

// How many later stamps a deletion tries when its own is taken.
constexpr int maxStampAttempts = 100000;

// The decimal stamp of an entry name "<digits>-<baseName>" without its leading zeros, or nothing
// when the name has another form or another base name (compared exactly).
std::optional<QStringView> entryStamp(const QString& entryName, const QString& baseName) {
    qsizetype digits = 0;
    while (digits < entryName.size() && entryName[digits] >= QLatin1Char('0') &&
           entryName[digits] <= QLatin1Char('9')) {
        ++digits;
    }
    if (digits == 0 || digits >= entryName.size() - 1 || entryName[digits] != QLatin1Char('-')) {
        return std::nullopt;
    }
    if (QStringView(entryName).mid(digits + 1) != baseName) {
        return std::nullopt;
    }
    qsizetype start = 0;
    while (start < digits && entryName[start] == QLatin1Char('0')) {
        ++start;
    }
    return QStringView(entryName).mid(start, digits - start);
}

// Compares stamps of any length as numbers (no leading zeros on either side).
bool laterStamp(QStringView stamp, QStringView than) {
    return stamp.size() != than.size() ? stamp.size() > than.size() : stamp.compare(than) > 0;
}

} // namespace

NotInTrash::NotInTrash(QString path)
    : Error(QStringLiteral("It's no longer in the trash (it may have been emptied): ") + path),
      path_(std::move(path)) {}

FolderTrash::FolderTrash(std::shared_ptr<const Sandbox> sandbox, std::shared_ptr<Clock> clock)
    : sandbox_(std::move(sandbox)), clock_(clock ? std::move(clock) : systemClock()) {}

QCoro::Task<QString> FolderTrash::moveToTrash(SandboxedPath path, std::stop_token stop) {
    const PathRules& rules = sandbox_->rules();
    if (path.isRootItself()) {
        throw FileSystemError(QStringLiteral("Move to trash"), path.path(), EINVAL);
    }
    files::Place item = rooted::locate(path, {.followLast = false});
    const files::Folder root = files::Folder::openRoot(path.root());
    if (root.kindOf(folderName) == files::Kind::missing) {
        try {
            root.makeFolder(folderName);
        } catch (const files::TargetExists&) {
            // Made meanwhile by another deletion.
        }
    }
    std::shared_ptr<const files::Folder> trash;
    try {
        trash = std::make_shared<const files::Folder>(root.folder(folderName));
    } catch (const FileSystemError& e) {
        throw FileSystemError(QStringLiteral("Open trash folder"), root.pathOf(folderName), e.errorNumber());
    }

    const QString suffix = QStringLiteral("-") + path.name();
    std::int64_t stamp = clock_->now().toMSecsSinceEpoch();
    for (int attempt = 0; attempt < maxStampAttempts; ++attempt, ++stamp) {
        const QString entry = QString::number(stamp) + suffix;
        if (trash->kindOf(entry) != files::Kind::missing) {
            continue;
        }
        try {
            auto moving = movePlace(item, {trash, entry}, stop);
            co_await std::move(moving);
            co_return rules.join(trash->path(), entry);
        } catch (const files::TargetExists&) {
            // Taken between the look and the move: the next stamp.
        }
    }
    throw FileSystemError(QStringLiteral("Move to trash"), path.path(), EEXIST);
}

std::optional<files::Place> FolderTrash::_namedEntry(const SandboxedPath& path,
                                                     const QString& trashedAs) const {
    const PathRules& rules = sandbox_->rules();
    const QString trashPath = rules.join(path.root(), folderName);
    const QString entry = rules.normalize(trashedAs);
    const auto refuse = [&] {
        return SandboxViolation(QStringLiteral("Not in the Pellomar trash: ") + trashedAs);
    };
    if (!rules.isWithin(trashPath, entry)) {
        throw refuse();
    }
    // Inside by its text; it must be inside in fact too: reached beneath the trash folder, never
    // through a link that leads out of it (a link that a trashed folder holds, a trash folder that
    // is itself a link).
    std::optional<files::Folder> trash;
    try {
        const files::Folder root = files::Folder::openRoot(path.root());
        if (root.kindOf(folderName) == files::Kind::missing) {
            return std::nullopt;
        }
        trash = root.folder(folderName);
    } catch (const FileSystemError& e) {
        if (e.errorNumber() == ELOOP) {
            throw refuse();
        }
        return std::nullopt;
    }
    files::Place place;
    try {
        place = trash->locate(rules.split(rules.relative(trashPath, entry)), {.followLast = false});
    } catch (const files::OutsideRoot&) {
        throw refuse();
    } catch (const FileSystemError&) {
        return std::nullopt; // a folder on the way is gone: the search by name takes over
    }
    if (place.name.isEmpty()) {
        throw refuse(); // the trash folder itself, reached through a link inside it
    }
    if (place.folder->kindOf(place.name) == files::Kind::missing) {
        return std::nullopt;
    }
    return place;
}

QCoro::Task<SandboxedPath> FolderTrash::restore(SandboxedPath path, std::optional<QString> trashedAs,
                                                std::stop_token stop) {
    if (path.isRootItself()) {
        throw FileSystemError(QStringLiteral("Restore"), path.path(), EINVAL);
    }
    std::optional<files::Place> item;
    if (trashedAs) {
        item = _namedEntry(path, *trashedAs);
    }
    if (!item) {
        // A trash folder may hold many entries: it is searched on a worker thread.
        auto searching = onWorker(
            [](QString root, QString name) -> std::optional<files::Place> {
                try {
                    const files::Folder rootFolder = files::Folder::openRoot(root);
                    auto trash = std::make_shared<const files::Folder>(rootFolder.folder(folderName));
                    if (std::optional<QString> newest = _newestEntry(*trash, name)) {
                        return files::Place{std::move(trash), std::move(*newest)};
                    }
                } catch (const FileSystemError&) {
                    // No trash folder (or one that is a link): nothing to find in it.
                }
                return std::nullopt;
            },
            path.root(), path.name());
        item = co_await std::move(searching);
    }
    if (!item) {
        throw NotInTrash(path.path());
    }
    auto putting = putBack(std::move(*item), std::move(path), std::move(stop));
    co_return co_await std::move(putting);
}

std::optional<QString> FolderTrash::_newestEntry(const files::Folder& trashFolder, const QString& baseName) {
    std::optional<QString> best;
    QString bestStamp;
    files::FolderReader reader(trashFolder);
    files::FolderReader::Entry entry;
    while (reader.next(entry)) {
        if (!entry.validName) {
            continue;
        }
        const std::optional<QStringView> stamp = entryStamp(entry.name, baseName);
        if (stamp && (!best || laterStamp(*stamp, bestStamp))) {
            bestStamp = stamp->toString();
            best = entry.name;
        }
    }
    return best;
}

} // namespace quillbox
