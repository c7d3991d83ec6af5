#pragma once

#include <QByteArray>
#include <QString>

namespace quillbox {

// Replaces a file that another process may be reading, so that a reader sees either the old or
// the new content, never a mix: creates the file's folder (and missing parents; on Linux with
// mode 0700), writes the bytes to a new temporary file beside it (temporaryPathFor; mode 0600 on
// Linux), flushes them to disk and renames that file over the path. Two writers of one file at
// once each write their own temporary file, so the file ends as one of them wrote it, never a
// mix. A crash before the rename leaves the old file and a stray temporary file, which a later
// write removes (removeStaleTemporaries). Raises FileSystemError.
void writeFileAtomic(const QString& path, const QByteArray& bytes);

// A fresh name for a temporary file of `path`: the path, a dot, six random letters and digits and
// ".tmp" ("shared_preferences.json.k3x9q2.tmp").
QString temporaryPathFor(const QString& path);

// Removes the temporary files of `path` (those of temporaryPathFor, and the plain path + ".tmp"
// of earlier versions) that are older than a few minutes: no write takes that long, so they are
// what a crash left behind. Best effort; never raises.
void removeStaleTemporaries(const QString& path);

// Makes an existing folder of this user readable by this user alone (mode 0700 on Linux; on
// Windows the user's profile folders already are). A folder made by writeFileAtomic already is;
// one that was there before may not be. Best effort: a folder that cannot be changed stays as it is.
void makeFolderPrivate(const QString& folder);

} // namespace quillbox
