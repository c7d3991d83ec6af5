#include "core/trash.h"

#include "core/entity_moves.h"
#include "core/file_system.h"

#include <QDateTime>
#include <cerrno>

namespace quillbox {

namespace {

// How many later stamps a deletion tries when its own is taken.
constexpr int maxStampAttempts = 100000;

// The trash folder must be a folder of its own: a link there would lead deletions and restores
// out of the root.
void checkTrashFolder(const QString& folder) {
    switch (files::kindOf(folder)) {
    case files::Kind::folder:
        return;
    case files::Kind::link:
        throw FileSystemError(QStringLiteral("Open trash folder"), folder, ELOOP);
    default:
        throw FileSystemError(QStringLiteral("Open trash folder"), folder, ENOTDIR);
    }
}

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

FolderTrash::FolderTrash(std::shared_ptr<const Sandbox> sandbox, Clock clock)
    : sandbox_(std::move(sandbox)), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    }
}

QCoro::Task<QString> FolderTrash::moveToTrash(QString path) {
    co_return _moveToTrash(path);
}

QCoro::Task<QString> FolderTrash::restore(QString path, std::optional<QString> trashedAs) {
    co_return _restore(path, trashedAs);
}

QString FolderTrash::_moveToTrash(const QString& path) const {
    const PathRules& rules = sandbox_->rules();
    const std::optional<QString> root = sandbox_->rootOf(path);
    if (!root) {
        throw SandboxViolation(QStringLiteral("Not in a shared folder: ") + path);
    }
    const QString trash = rules.join(*root, folderName);
    if (files::kindOf(trash) == files::Kind::missing) {
        files::makeFolders(trash);
    }
    checkTrashFolder(trash);

    const QString suffix = QStringLiteral("-") + rules.basename(path);
    std::int64_t stamp = clock_();
    for (int attempt = 0; attempt < maxStampAttempts; ++attempt, ++stamp) {
        const QString entry = rules.join(trash, QString::number(stamp) + suffix);
        if (files::kindOf(entry) != files::Kind::missing) {
            continue;
        }
        try {
            entity::move(path, entry);
            return entry;
        } catch (const files::TargetExists&) {
            // Taken between the look and the move: the next stamp.
        }
    }
    throw FileSystemError(QStringLiteral("Move to trash"), path, EEXIST);
}

QString FolderTrash::_restore(const QString& path, const std::optional<QString>& trashedAs) const {
    const PathRules& rules = sandbox_->rules();
    const QString canonical = sandbox_->resolveChild(path);
    const QString trash = rules.join(sandbox_->rootOf(canonical).value(), folderName);

    std::optional<QString> item;
    if (trashedAs) {
        const QString entry = rules.normalize(*trashedAs);
        const auto refuse = [&] {
            return SandboxViolation(QStringLiteral("Not in the Pellomar trash: ") + *trashedAs);
        };
        if (!rules.isWithin(trash, entry)) {
            throw refuse();
        }
        if (files::kindOf(entry) != files::Kind::missing) {
            // Inside by its text; it must be inside in fact too, not reached through a link that a
            // trashed folder holds.
            const std::optional<QString> realTrash = files::realPath(trash);
            const std::optional<QString> realFolder = files::realPath(rules.dirname(entry));
            if (files::kindOf(trash) != files::Kind::folder || !realTrash || !realFolder ||
                !rules.equalsOrIsWithin(*realTrash, *realFolder)) {
                throw refuse();
            }
            item = entry;
        }
    }
    if (!item) {
        item = _newestEntry(trash, rules.basename(canonical));
    }
    if (!item) {
        throw NotInTrash(path);
    }
    return entity::putBack(*item, canonical);
}

std::optional<QString> FolderTrash::_newestEntry(const QString& trashFolder, const QString& baseName) {
    if (files::kindOf(trashFolder) != files::Kind::folder) {
        return std::nullopt;
    }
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
            best = nativePathRules().join(trashFolder, entry.name);
        }
    }
    return best;
}

} // namespace quillbox
