#include "core/entity_moves.h"

#include "core/file_system.h"
#include "core/path_rules.h"

#include <QList>
#include <cerrno>

namespace quillbox {

namespace entity {

namespace {

enum class CopyMode {
    copy, // links and special items are left out
    move  // links are carried over; anything else that cannot be carried over fails the copy
};

QList<files::FolderReader::Entry> listAll(const QString& folder) {
    // Read the whole listing first so that only one folder is open at a time, however deep the
    // tree.
    QList<files::FolderReader::Entry> entries;
    files::FolderReader reader(folder);
    files::FolderReader::Entry entry;
    while (reader.next(entry)) {
        entries.append(entry);
    }
    return entries;
}

void copyItem(const QString& source, const QString& target, files::Kind kind, CopyMode mode, bool top) {
    const PathRules& rules = nativePathRules();
    try {
        switch (kind) {
        case files::Kind::folder: {
            if (top) {
                files::makeFolders(rules.dirname(target));
            }
            files::makeFolder(target);
            for (const files::FolderReader::Entry& entry : listAll(source)) {
                if (!entry.validName) {
                    if (mode == CopyMode::move) {
                        throw FileSystemError(QStringLiteral("Move"), source, EILSEQ);
                    }
                    continue;
                }
                copyItem(rules.join(source, entry.name), rules.join(target, entry.name), entry.kind, mode,
                         false);
            }
            return;
        }
        case files::Kind::file:
            files::copyFile(source, target);
            return;
        case files::Kind::link:
            if (mode == CopyMode::move) {
                files::makeLink(files::readLink(source), target);
            }
            return;
        case files::Kind::other:
            if (mode == CopyMode::move) {
                throw FileSystemError(QStringLiteral("Move"), source, EOPNOTSUPP);
            }
            return;
        case files::Kind::missing:
            return; // vanished meanwhile
        }
    } catch (const files::TargetExists&) {
        if (top) {
            throw;
        }
        // Inside a folder the copy has just made: someone else is writing there. Not the "taken"
        // of the whole target.
        throw FileSystemError(QStringLiteral("Copy"), target, EEXIST);
    }
}

void checkNotInside(const char* action, const QString& source, const QString& target) {
    if (nativePathRules().equalsOrIsWithin(source, target)) {
        throw FileSystemError(QString::fromLatin1(action), target, EINVAL);
    }
}

} // namespace

void copy(const QString& source, const QString& target) {
    checkNotInside("Copy", source, target);
    copyItem(source, target, files::kindOf(source), CopyMode::copy, true);
}

void move(const QString& source, const QString& target) {
    checkNotInside("Move", source, target);
    try {
        files::renameNoReplace(source, target);
        return;
    } catch (const files::TargetExists&) {
        throw;
    } catch (const FileSystemError& e) {
        // Only a move to another file system is done as a copy and a delete. Any other refusal (no
        // rights to the source's folder, a mount point, a folder into itself, a source that is
        // gone) leaves everything as it is: a copy would fill the target with what cannot be
        // deleted afterwards.
        if (e.errorNumber() != EXDEV) {
            throw;
        }
    }
    // Across file systems: copy, then delete the source.
    copyItem(source, target, files::kindOf(source), CopyMode::move, true);
    removeTree(source);
}

void removeTree(const QString& path) {
    const files::Kind kind = files::kindOf(path);
    if (kind == files::Kind::missing) {
        return;
    }
    if (kind != files::Kind::folder) {
        files::removeFile(path);
        return;
    }
    const PathRules& rules = nativePathRules();
    for (const files::FolderReader::Entry& entry : listAll(path)) {
        if (entry.validName) {
            removeTree(rules.join(path, entry.name));
        }
    }
    files::removeFolder(path);
}

QString freePath(const QString& wanted) {
    if (files::kindOf(wanted) == files::Kind::missing) {
        return wanted;
    }
    const PathRules& rules = nativePathRules();
    const QString folder = rules.dirname(wanted);
    const QString name = rules.basename(wanted);
    // The last "." starts the extension, unless it is the leading dot of a name like ".profile".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = rules.join(folder, stem + QStringLiteral(" (") + QString::number(n) +
                                                         QStringLiteral(")") + extension);
        if (files::kindOf(candidate) == files::Kind::missing) {
            return candidate;
        }
    }
}

QString putBack(const QString& item, const QString& wanted) {
    const QString place = freePath(wanted);
    files::makeFolders(nativePathRules().dirname(place));
    move(item, place);
    return place;
}

} // namespace entity

QCoro::Task<void> copyEntity(QString source, QString target) {
    entity::copy(source, target);
    co_return;
}

QCoro::Task<void> moveEntity(QString source, QString target) {
    entity::move(source, target);
    co_return;
}

QCoro::Task<QString> freePath(QString wanted) {
    co_return entity::freePath(wanted);
}

QCoro::Task<QString> putBack(QString item, QString wanted) {
    co_return entity::putBack(item, wanted);
}

bool _within(const QString& folder, const QString& path) {
    return nativePathRules().isWithin(folder, path);
}

} // namespace quillbox
