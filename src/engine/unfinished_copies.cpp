#include "engine/unfinished_copies.h"

#include "files/disk.h"
#include "files/entity_moves.h"
#include "files/rooted.h"

#include <QDir>

namespace quillbox {

namespace {

QString messageFor(const CopyJournal::Entry& entry) {
    if (!entry.move) {
        return QStringLiteral("The copy was interrupted (the agent ended in the middle of it); the part "
                              "copied so far was removed");
    }
    if (entry.phase == CopyJournal::Phase::copying) {
        return QStringLiteral("The move was interrupted (the agent ended in the middle of it); nothing was "
                              "moved, and the part copied so far was removed");
    }
    return QStringLiteral("The move was interrupted (the agent ended in the middle of it): everything is "
                          "at the new place, and what is still at the old place was copied there already");
}

void clean(const CopyJournal::Entry& entry, const SandboxedPath& target) {
    if (entry.phase == CopyJournal::Phase::deleting) {
        return; // the target is complete
    }
    const files::Place place = rooted::locate(target, {.followLast = false});
    if (place.name.isEmpty()) {
        return;
    }
    if (entry.folder) {
        if (place.folder->kindOf(place.name) == files::Kind::folder) {
            entity::removeTree(place);
        }
        return;
    }
    const QString part = CopyJournal::partName(entry.id);
    if (place.folder->kindOf(part) == files::Kind::file) {
        place.folder->removeFile(part);
    }
}

} // namespace

std::vector<ActivityRecord> cleanUnfinishedCopies(CopyJournal& journal, const Sandbox& sandbox) {
    std::vector<ActivityRecord> records;
    for (const CopyJournal::Entry& entry : journal.unfinished()) {
        std::optional<SandboxedPath> target;
        try {
            target = sandbox.resolve(entry.to);
        } catch (const std::exception&) {
            journal.forget(entry.id); // not in a shared folder (any more)
            continue;
        }
        if (!folderExists(target->root())) {
            continue; // unplugged: dealt with when it is back
        }
        ActivityRecord record =
            ActivityRecord::now(entry.move ? QStringLiteral("move") : QStringLiteral("copy"));
        record.outcome = ActivityRecord::Outcome::failed;
        record.path = entry.from;
        record.target = entry.to;
        record.message = messageFor(entry);
        try {
            clean(entry, *target);
        } catch (const FileSystemError& error) {
            record.message += QStringLiteral(" (cleaning up failed: %1)").arg(error.message());
        }
        journal.forget(entry.id);
        records.push_back(std::move(record));
    }
    return records;
}

std::shared_ptr<CopyJournal> programCopyJournal(const QString& activityDir) {
    return std::make_shared<CopyJournal>(
        QDir(activityDir).filePath(QStringLiteral("unfinished_copies.jsonl")));
}

} // namespace quillbox
