#include "files/entity_moves.h"

#include "core/agent_model.h"
#include "core/worker.h"
#include "files/copy_journal.h"
#include "files/folder_stack.h"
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

void stopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw DeferCommand(QString::fromLatin1(engineStoppingMessage));
    }
}

// Writes the copy under the part name and gives it its final name only when it is complete, with
// its times and mode: whatever stops the copy, nothing incomplete ever stands under that name. A
// stop in the middle of the file removes the part written (DeferCommand).
void copyFileWhole(const files::Folder& from, const QString& name, const files::Folder& to,
                   const QString& toName, const CopyRun& run) {
    const QString& partName = run.partName;
    if (to.kindOf(toName) != files::Kind::missing) {
        throw files::TargetExists(QStringLiteral("Copy file"), to.pathOf(toName), EEXIST);
    }
    if (const files::Kind left = to.kindOf(partName);
        left == files::Kind::file || left == files::Kind::link) {
        to.removeFile(partName);
    }
    try {
        if (!files::copyFile(from, name, to, partName, run.stop)) {
            to.removeFile(partName);
            stopIfAsked(run.stop);
        }
        to.rename(partName, to, toName);
    } catch (const files::TargetExists&) {
        to.removeFile(partName);
        throw;
    } catch (const FileSystemError& error) {
        try {
            to.removeFile(partName);
        } catch (const FileSystemError&) {
            // Swept at the next start.
        }
        if (error.errorNumber() == 0) {
            throw;
        }
        // Named by the file the user will look for, not by its part file.
        throw FileSystemError(QStringLiteral("Copy file"), to.pathOf(toName), error.errorNumber());
    }
}

// Copies what the folder holds into the new, empty target folder, depth first from an explicit
// stack, with a bounded number of open folders whatever the depth.
void copyContents(files::Folder source, files::Folder target, CopyMode mode, const CopyRun& run) {
    files::FolderStack from(std::move(source));
    files::FolderStack to(std::move(target));
    struct Level {
        QList<files::FolderReader::Entry> entries;
        qsizetype next = 0;
    };
    std::vector<Level> levels;
    levels.push_back({listAll(from.top())});
    while (!levels.empty()) {
        stopIfAsked(run.stop);
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            from.pop();
            to.pop();
            continue;
        }
        const files::FolderReader::Entry entry = level.entries[level.next++];
        if (!entry.validName) {
            if (mode == CopyMode::move) {
                throw FileSystemError(QStringLiteral("Move"), from.top().path(), EILSEQ);
            }
            continue;
        }
        const QString& name = entry.name;
        try {
            switch (entry.kind) {
            case files::Kind::folder:
                to.top().makeFolder(name);
                from.push(name);
                to.push(name);
                levels.push_back({listAll(from.top())});
                break;
            case files::Kind::file:
                copyFileWhole(from.top(), name, to.top(), name, run);
                break;
            case files::Kind::link:
                if (mode == CopyMode::move) {
                    to.top().makeLink(from.top().readLink(name), name);
                }
                break;
            case files::Kind::other:
                if (mode == CopyMode::move) {
                    throw FileSystemError(
                        QStringLiteral("Move"), from.top().pathOf(name),
                        QStringLiteral("Only files, folders and links can be carried over"));
                }
                break;
            case files::Kind::missing:
                break; // vanished meanwhile
            }
        } catch (const files::TargetExists&) {
            // Inside a folder the copy has just made: someone else is writing there. Not the
            // "taken" of the whole target.
            throw FileSystemError(QStringLiteral("Copy"), to.top().pathOf(name), EEXIST);
        }
    }
}

// A copy's entry in the journal, from its start to its end (or to a crash, which leaves it).
class Journaled {
public:
    Journaled() : journal_(copyJournal()), id_(CopyJournal::newId()) {}
    ~Journaled() {
        if (begun_ && journal_) {
            journal_->end(id_);
        }
    }
    Journaled(const Journaled&) = delete;
    Journaled& operator=(const Journaled&) = delete;

    void begin(bool move, bool folder, const files::Place& source, const files::Place& target) {
        if (journal_) {
            journal_->begin(id_, move, folder, source.path(), target.path());
        }
        begun_ = true;
    }
    void deleting() {
        if (journal_) {
            journal_->deleting(id_);
        }
    }
    CopyRun run(const std::stop_token& stop) const { return {CopyJournal::partName(id_), stop}; }

private:
    std::shared_ptr<CopyJournal> journal_;
    QString id_;
    bool begun_ = false;
};

// The copy of the item at the top, journaled.
void copyTop(const files::Place& source, const files::Place& target, CopyMode mode, Journaled& journaled,
             const std::stop_token& stop) {
    rooted::checkpoint("copying");
    const bool move = mode == CopyMode::move;
    switch (kindOf(source)) {
    case files::Kind::folder: {
        files::Folder from =
            source.name.isEmpty() ? source.folder->duplicate() : source.folder->folder(source.name);
        target.folder->makeFolder(target.name);
        journaled.begin(move, true, source, target);
        try {
            copyContents(std::move(from), target.folder->folder(target.name), mode, journaled.run(stop));
        } catch (const DeferCommand&) {
            removeTree(target); // stopped: it starts again from nothing
            throw;
        }
        return;
    }
    case files::Kind::file:
        journaled.begin(move, false, source, target);
        stopIfAsked(stop);
        copyFileWhole(*source.folder, source.name, *target.folder, target.name, journaled.run(stop));
        return;
    case files::Kind::link:
        throw FileSystemError(QStringLiteral("Copy"), source.path(), ELOOP);
    case files::Kind::other:
        throw FileSystemError(move ? QStringLiteral("Move") : QStringLiteral("Copy"), source.path(),
                              move ? QStringLiteral("Only files, folders and links can be carried over")
                                   : QStringLiteral("Only files and folders can be copied"));
    case files::Kind::missing:
        throw FileSystemError(QStringLiteral("Copy"), source.path(), ENOENT);
    }
}

} // namespace

void copy(const files::Place& source, const files::Place& target, CopyMode mode, std::stop_token stop) {
    Journaled journaled;
    copyTop(source, target, mode, journaled, stop);
}

void moveAcross(const files::Place& source, const files::Place& target, std::stop_token stop) {
    Journaled journaled;
    // A link is carried over as a link, whatever stands at the top.
    if (!source.name.isEmpty() && source.folder->kindOf(source.name) == files::Kind::link) {
        rooted::checkpoint("copying");
        target.folder->makeLink(source.folder->readLink(source.name), target.name);
    } else {
        copyTop(source, target, CopyMode::move, journaled, stop);
    }
    // From here on the move is finished rather than stopped: the target is whole.
    journaled.deleting();
    rooted::checkpoint("deleting");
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

void removeTree(const files::Place& item, std::stop_token stop) {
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
    // Depth first from an explicit stack: a folder goes once everything in it has gone.
    files::FolderStack stack(item.folder->duplicate());
    stack.push(item.name);
    std::vector<QStringList> folders; // per level: the subfolders still to go into
    const auto enter = [&stack, &folders] {
        QStringList subfolders;
        for (const files::FolderReader::Entry& entry : listAll(stack.top())) {
            if (!entry.validName) {
                continue;
            }
            if (entry.kind == files::Kind::folder) {
                subfolders.append(entry.name);
            } else if (entry.kind != files::Kind::missing) {
                stack.top().removeFile(entry.name);
            }
        }
        folders.push_back(std::move(subfolders));
    };
    enter();
    while (!folders.empty()) {
        stopIfAsked(stop);
        if (!folders.back().isEmpty()) {
            const QString name = folders.back().takeLast();
            stack.push(name);
            enter();
            continue;
        }
        folders.pop_back();
        const QString name = stack.topName();
        stack.pop();
        stack.top().removeFolder(name);
    }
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

QCoro::Task<void> copyEntity(SandboxedPath source, SandboxedPath target, std::stop_token stop) {
    checkNotInside("Copy", source, target);
    files::Place from = rooted::locate(source);
    files::Place to;
    if (from.name.isEmpty() || from.folder->kindOf(from.name) == files::Kind::folder) {
        to = {std::make_shared<const files::Folder>(rooted::makeFolders(target.parent())), target.name()};
    } else {
        to = rooted::locate(target, {.followLast = false});
    }
    auto copying = onWorker(
        [](files::Place s, files::Place t, std::stop_token stopping) {
            entity::copy(s, t, entity::CopyMode::copy, stopping);
            return true;
        },
        std::move(from), std::move(to), std::move(stop));
    co_await std::move(copying);
}

QCoro::Task<void> movePlace(files::Place source, files::Place target, std::stop_token stop) {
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
    if (target.folder->kindOf(target.name) != files::Kind::missing) {
        throw files::TargetExists(QStringLiteral("Rename"), target.path(), EEXIST);
    }
    auto moving = onWorker(
        [](files::Place s, files::Place t, std::stop_token stopping) {
            entity::moveAcross(s, t, stopping);
            return true;
        },
        std::move(source), std::move(target), std::move(stop));
    co_await std::move(moving);
}

QCoro::Task<void> moveEntity(SandboxedPath source, SandboxedPath target, std::stop_token stop) {
    checkNotInside("Move", source, target);
    files::Place from = rooted::locate(source, {.followLast = false});
    files::Place to = rooted::locate(target, {.followLast = false});
    if (from.name.isEmpty() || to.name.isEmpty()) {
        throw FileSystemError(QStringLiteral("Move"), source.path(), EINVAL);
    }
    auto moving = movePlace(std::move(from), std::move(to), std::move(stop));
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

QCoro::Task<SandboxedPath> putBack(files::Place item, SandboxedPath wanted, std::stop_token stop) {
    const SandboxedPath folderPath = wanted.parent();
    const auto folder = std::make_shared<const files::Folder>(rooted::makeFolders(folderPath));
    for (int attempt = 1;; ++attempt) {
        const QString name = entity::freeName(*folder, wanted.name());
        try {
            auto moving = movePlace(item, {folder, name}, stop);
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

QCoro::Task<SandboxedPath> putBack(SandboxedPath item, SandboxedPath wanted, std::stop_token stop) {
    files::Place place = rooted::locate(item, {.followLast = false});
    auto putting = putBack(std::move(place), std::move(wanted), std::move(stop));
    co_return co_await std::move(putting);
}

} // namespace quillbox
