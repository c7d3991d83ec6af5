/*
 * Copies, moves, deletes and puts back items, each addressed as a files::Place: a folder plus a
 * name in it. The functions in entity do the recursive work synchronously, and the coroutines
 * below hand it to onWorker. copyEntity and moveEntity first refuse a target inside its source,
 * then locate both places. A move tries a rename first and falls back to copy and delete only
 * across file systems. putBack adds the search for a free name and repeats it when that name gets
 * taken.
 */
#include "files/entity_moves.h"

#include "core/worker.h"
#include "files/path_rules.h"
#include "files/rooted.h"

#include <QList>
#include <cerrno>

namespace quillbox {

namespace entity {

namespace {

QList<files::FolderReader::Entry> listAll(const files::Folder& folder) {
    // The whole listing first: the listing's own descriptor is closed before the entries are
    // worked on.
    QList<files::FolderReader::Entry> entries;
    files::FolderReader reader(folder);
    files::FolderReader::Entry entry;
    while (reader.next(entry)) {
        entries.append(entry);
    }
    return entries;
}

// An empty name stands for the place's folder itself, so there is no entry to look up.
files::Kind kindOf(const files::Place& place) {
    return place.name.isEmpty() ? files::Kind::folder : place.folder->kindOf(place.name);
}

// Calls itself for each entry of a folder; top is true only for the item the caller named. Below
// the top a copy passes over links, special items and vanished entries. A move recreates links and
// throws for special items, because moveAcross deletes the source once this returns.
void copyItem(const files::Folder& from, const QString& name, files::Kind kind, const files::Folder& to,
              const QString& toName, CopyMode mode, bool top) {
    const QString sourcePath = name.isEmpty() ? from.path() : from.pathOf(name);
    try {
        switch (kind) {
        case files::Kind::folder: {
            const files::Folder source = name.isEmpty() ? from.duplicate() : from.folder(name);
            to.makeFolder(toName);
            const files::Folder target = to.folder(toName);
            for (const files::FolderReader::Entry& entry : listAll(source)) {
                // Such an entry has no usable name to copy it under. A copy leaves it out; a move
                // stops here, before moveAcross gets to removeTree.
                if (!entry.validName) {
                    if (mode == CopyMode::move) {
                        throw FileSystemError(QStringLiteral("Move"), sourcePath, EILSEQ);
                    }
                    continue;
                }
                copyItem(source, entry.name, entry.kind, target, entry.name, mode, false);
            }
            return;
        }
        case files::Kind::file:
            files::copyFile(from, name, to, toName);
            return;
        // moveAcross recreates a link standing at the top before it would call copy, so a link
        // found here at the top is refused.
        case files::Kind::link:
            if (top) {
                throw FileSystemError(QStringLiteral("Copy"), sourcePath, ELOOP);
            }
            if (mode == CopyMode::move) {
                to.makeLink(from.readLink(name), toName);
            }
            return;
        case files::Kind::other:
            if (mode == CopyMode::move) {
                throw FileSystemError(QStringLiteral("Move"), sourcePath,
                                      QStringLiteral("Only files, folders and links can be carried over"));
            }
            if (top) {
                throw FileSystemError(QStringLiteral("Copy"), sourcePath,
                                      QStringLiteral("Only files and folders can be copied"));
            }
            return;
        case files::Kind::missing:
            if (top) {
                throw FileSystemError(QStringLiteral("Copy"), sourcePath, ENOENT);
            }
            return; // vanished meanwhile
        }
    } catch (const files::TargetExists&) {
        // At the top the exception keeps its type, because putBack answers TargetExists by trying
        // another name.
        if (top) {
            throw;
        }
        // Inside a folder the copy has just made: someone else is writing there. Not the "taken"
        // of the whole target.
        throw FileSystemError(QStringLiteral("Copy"), to.pathOf(toName), EEXIST);
    }
}

} // namespace

void copy(const files::Place& source, const files::Place& target, CopyMode mode) {
    rooted::checkpoint("copying");
    copyItem(*source.folder, source.name, kindOf(source), *target.folder, target.name, mode, true);
}

void moveAcross(const files::Place& source, const files::Place& target) {
    // A link is carried over as a link, whatever stands at the top.
    if (!source.name.isEmpty() && source.folder->kindOf(source.name) == files::Kind::link) {
        rooted::checkpoint("copying");
        target.folder->makeLink(source.folder->readLink(source.name), target.name);
    } else {
        copy(source, target, CopyMode::move);
    }
    // Comes last: when the copy or the new link throws, the source has not been touched.
    removeTree(source);
}

// Counts up from 1 until a name is missing: with "a.txt" and "a (1).txt" present, "a.txt" gives "a
// (2).txt". Nothing reserves the name, so it can be taken before the caller uses it.
QString freeName(const files::Folder& folder, const QString& wanted) {
    if (folder.kindOf(wanted) == files::Kind::missing) {
        return wanted;
    }
    // The last "." starts the extension, unless it is the leading dot of a name like ".profile".
    const qsizetype dot = wanted.lastIndexOf(QLatin1Char('.'));
    // For "report.tar.gz" dot is 10, which gives "report.tar (1).gz". For ".profile" it is 0 and
    // for a name without a dot -1; both keep the whole name as the stem.
    const QString stem = dot > 0 ? wanted.left(dot) : wanted;
    const QString extension = dot > 0 ? wanted.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate =
            stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(")") + extension;
        if (folder.kindOf(candidate) == files::Kind::missing) {
            return candidate;
        }
    }
}

// Empties a folder before removing it. A link has its own kind, so it is removed as an entry and
// the folder it may point to is not entered. An item that is already gone counts as deleted.
void removeTree(const files::Place& item) {
    // Without a name there is no entry to remove from a parent, so this is refused before anything
    // is deleted.
    if (item.name.isEmpty()) {
        throw FileSystemError(QStringLiteral("Delete"), item.path(), EINVAL);
    }
    const files::Kind kind = item.folder->kindOf(item.name);
    if (kind == files::Kind::missing) {
        return;
    }
    if (kind != files::Kind::folder) {
        item.folder->removeFile(item.name);
        return;
    }
    const auto folder = std::make_shared<const files::Folder>(item.folder->folder(item.name));
    for (const files::FolderReader::Entry& entry : listAll(*folder)) {
        if (entry.validName) {
            removeTree({folder, entry.name});
        }
    }
    item.folder->removeFolder(item.name);
}

} // namespace entity

namespace {

// How often a free name is looked for again when it was taken between the look and the move.
constexpr int freeNameAttempts = 10;

// Equal paths are refused too: for the source "/a", both "/a" and "/a/b" fail with EINVAL. Without
// this, copying "/a" to "/a/b" would list the new "b" as part of the source and descend into its
// own output without end.
void checkNotInside(const char* action, const SandboxedPath& source, const SandboxedPath& target) {
    if (nativePathRules().equalsOrIsWithin(source.path(), target.path())) {
        throw FileSystemError(QString::fromLatin1(action), target.path(), EINVAL);
    }
}

} // namespace

QCoro::Task<void> copyEntity(SandboxedPath source, SandboxedPath target) {
    checkNotInside("Copy", source, target);
    files::Place from = rooted::locate(source);
    files::Place to;
    // Only a folder gets the parent folders of its target made. For anything else the target is
    // located as it stands.
    if (from.name.isEmpty() || from.folder->kindOf(from.name) == files::Kind::folder) {
        to = {std::make_shared<const files::Folder>(rooted::makeFolders(target.parent())), target.name()};
    } else {
        to = rooted::locate(target, {.followLast = false});
    }
    auto copying = onWorker(
        [](files::Place s, files::Place t) {
            entity::copy(s, t);
            return true;
        },
        std::move(from), std::move(to));
    co_await std::move(copying);
}

// Within one file system the rename moves a whole tree without copying its contents.
QCoro::Task<void> movePlace(files::Place source, files::Place target) {
    try {
        source.folder->rename(source.name, *target.folder, target.name);
        co_return;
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
    // EXDEV says nothing about whether the target name is free, so look before any copying starts.
    if (target.folder->kindOf(target.name) != files::Kind::missing) {
        throw files::TargetExists(QStringLiteral("Rename"), target.path(), EEXIST);
    }
    auto moving = onWorker(
        [](files::Place s, files::Place t) {
            entity::moveAcross(s, t);
            return true;
        },
        std::move(source), std::move(target));
    co_await std::move(moving);
}

QCoro::Task<void> moveEntity(SandboxedPath source, SandboxedPath target) {
    checkNotInside("Move", source, target);
    // The last name is not followed, so moving a link moves the link itself and not what it points
    // to.
    files::Place from = rooted::locate(source, {.followLast = false});
    files::Place to = rooted::locate(target, {.followLast = false});
    // A rename needs a name on both sides; an empty one means the place is a folder itself.
    if (from.name.isEmpty() || to.name.isEmpty()) {
        throw FileSystemError(QStringLiteral("Move"), source.path(), EINVAL);
    }
    auto moving = movePlace(std::move(from), std::move(to));
    co_await std::move(moving);
}

// Gives a suggestion only: the name is free at the time of the look, and nothing is created.
SandboxedPath freePath(const SandboxedPath& wanted) {
    if (wanted.isRootItself()) {
        return wanted;
    }
    files::Folder folder;
    try {
        folder = rooted::openFolder(wanted.parent());
    } catch (const FileSystemError&) {
        return wanted; // no folder there, so nothing in it either
    }
    return wanted.parent().child(entity::freeName(folder, wanted.name()));
}

// Makes the parent folders of the wanted path, then looks and moves up to freeNameAttempts times;
// the tenth TargetExists goes to the caller. The returned path carries the name really used, which
// may differ from the wanted one.
QCoro::Task<SandboxedPath> putBack(files::Place item, SandboxedPath wanted) {
    const SandboxedPath folderPath = wanted.parent();
    const auto folder = std::make_shared<const files::Folder>(rooted::makeFolders(folderPath));
    for (int attempt = 1;; ++attempt) {
        const QString name = entity::freeName(*folder, wanted.name());
        try {
            // item is copied into the call, not moved, because a further attempt needs it again.
            auto moving = movePlace(item, {folder, name});
            co_await std::move(moving);
            co_return folderPath.child(name);
        } catch (const files::TargetExists&) {
            // Taken between the look and the move: look again.
            if (attempt >= freeNameAttempts) {
                throw;
            }
        }
    }
}

QCoro::Task<SandboxedPath> putBack(SandboxedPath item, SandboxedPath wanted) {
    files::Place place = rooted::locate(item, {.followLast = false});
    auto putting = putBack(std::move(place), std::move(wanted));
    co_return co_await std::move(putting);
}

} // namespace quillbox
