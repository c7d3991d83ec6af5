#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace quillbox {

class PathRules;
class Sandbox;

// A digest of each folder's listing in a tree (names, kinds, sizes and modification times of its
// items), to find the folders that changed without watching them: where the system refuses more
// watches, the folders it would not watch are looked at this way now and then.
using FolderSignatures = QHash<QString, QByteArray>;

// Walks the shared root's tree beneath the root (links never followed, the items the index skips
// left out) and gives every folder's signature. Blocking; for a worker thread. Folders that cannot
// be listed are left out.
FolderSignatures folderSignatures(const Sandbox& sandbox, const QString& root);

// The folders of `now` whose signature is new or differs from `before`, in no particular order.
QStringList changedFolders(const FolderSignatures& before, const FolderSignatures& now);

// The folders of `before` that are gone from `now`, only the outermost of nested ones (those whose
// parent is still there), in no particular order.
QStringList goneFolders(const FolderSignatures& before, const FolderSignatures& now, const PathRules& rules);

} // namespace quillbox
