#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Copying and moving entities (a file or a whole folder tree), finding a free name next to a taken
// one and putting an item back at a place: the file helpers that the executor and both trashes
// share. None of them replaces an existing item or follows a link.
namespace quillbox {

// Copies a file or a folder tree to a target that must not exist yet (files::TargetExists when it
// does). Links inside the tree, and anything that is neither a file nor a folder, are left out.
QCoro::Task<void> copyEntity(QString source, QString target);

// Moves a file, link or folder tree to a target that must not exist yet (files::TargetExists when
// it does): one rename, or, when the rename is impossible because the target lies on another file
// system, a copy followed by the deletion of the source; any other failure of the rename is the
// failure of the move. A copy made for a move carries links over as links; an item it cannot
// carry over (a name with no Unicode form, a pipe, a socket, a device) fails the move before
// anything is deleted. A move that fails part-way leaves the source whole and the part of the
// target that was written.
QCoro::Task<void> moveEntity(QString source, QString target);

// The wanted path when nothing is there (links not followed), else the first free variant:
// "report (1).pdf", "photos.tar (1).gz", "Photos (1)", ".profile (1)".
QCoro::Task<QString> freePath(QString wanted);

// Moves the item to a free path for the wanted place, creating the missing parent folders, and
// gives the path it now has.
QCoro::Task<QString> putBack(QString item, QString wanted);

// Whether the path lies strictly inside the folder, by the platform's path rules.
bool _within(const QString& folder, const QString& path);

// The same operations without a coroutine frame, for callers that are synchronous themselves.
namespace entity {
void copy(const QString& source, const QString& target);
void move(const QString& source, const QString& target);
QString freePath(const QString& wanted);
QString putBack(const QString& item, const QString& wanted);
// Deletes a file, a link or a whole folder tree; links inside are removed, never followed.
void removeTree(const QString& path);
} // namespace entity

} // namespace quillbox
