#pragma once

#include "files/file_system.h"
#include "files/sandbox.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <stop_token>

// Copying and moving entities (a file or a whole folder tree), finding a free name next to a taken
// one and putting an item back at a place: the file helpers that the executor and both trashes
// share. None of them replaces an existing item or follows a link. They work through folders
// opened beneath the roots (rooted.h); long work (a copy, a move across file systems) runs on a
// worker thread with the open folders handed over, so the event loop goes on meanwhile.
namespace quillbox {

// Copies a file or a folder tree to a target that must not exist yet (files::TargetExists when it
// does); a folder's missing parent folders are created. Each file is written under a part name in
// its target folder and takes its own name only when it is complete, so a copy cut short by a crash
// never leaves an incomplete file under a real name; the copy is noted in the copy journal
// (copy_journal.h) while it runs. A stop cuts it short between two items: what it made is removed
// and DeferCommand raised. Links inside the tree, and anything inside
// it that is neither a file nor a folder, are left out. A source that is neither a file nor a
// folder (a pipe, a device) is refused, and so is one that vanished.
QCoro::Task<void> copyEntity(SandboxedPath source, SandboxedPath target, std::stop_token stop = {});

// Moves a file, link or folder tree to a target that must not exist yet (files::TargetExists when
// it does): one rename, or, when the rename is impossible because the target lies on another file
// system, a copy followed by the deletion of the source; any other failure of the rename is the
// failure of the move. A copy made for a move carries links over as links; an item it cannot
// carry over (a name with no Unicode form, a pipe, a socket, a device) fails the move before
// anything is deleted. A move that fails part-way leaves the source whole and the part of the
// target that was written; the source is deleted only once the whole target is in place. A stop
// during the copy removes what was copied and raises DeferCommand; once the deletion of the source
// has begun, the move is finished.
QCoro::Task<void> moveEntity(SandboxedPath source, SandboxedPath target, std::stop_token stop = {});

// The same between two open folders (an item of the desktop's trash, say): the source item is not
// followed when it is a link, the target name is taken as it is.
QCoro::Task<void> movePlace(files::Place source, files::Place target, std::stop_token stop = {});

// The wanted path when nothing is there (links not followed), else the first free variant:
// "report (1).pdf", "photos.tar (1).gz", "Photos (1)", ".profile (1)".
SandboxedPath freePath(const SandboxedPath& wanted);

// Moves the item to a free path for the wanted place, creating the missing parent folders, and
// gives the path it now has. A move that must copy is cut short by the stop as movePlace is.
QCoro::Task<SandboxedPath> putBack(SandboxedPath item, SandboxedPath wanted, std::stop_token stop = {});
QCoro::Task<SandboxedPath> putBack(files::Place item, SandboxedPath wanted, std::stop_token stop = {});

// The same operations on open folders, without a coroutine frame and on the caller's thread.
namespace entity {
enum class CopyMode {
    copy, // links and special items inside the tree are left out
    move  // links are carried over; anything else that cannot be carried over fails the copy
};
// What a copy that is under way goes by: the name its files are written under until each is
// complete, and the stop that cuts it short.
struct CopyRun {
    QString partName;
    std::stop_token stop;
};
// Copies the item (an empty name: the folder itself) to a new item in the target folder. Folder
// trees of any depth are copied without recursion and with a bounded number of open folders.
void copy(const files::Place& source, const files::Place& target, CopyMode mode = CopyMode::copy,
          std::stop_token stop = {});
// Copies across file systems (links carried over) and then deletes the source.
void moveAcross(const files::Place& source, const files::Place& target, std::stop_token stop = {});
// The name itself when nothing is at it in the folder, else the first free variant.
QString freeName(const files::Folder& folder, const QString& wanted);
// Deletes a file, a link or a whole folder tree of any depth; links inside are removed, never
// followed. A stop (DeferCommand) leaves what is not deleted yet.
void removeTree(const files::Place& item, std::stop_token stop = {});
} // namespace entity

} // namespace quillbox
