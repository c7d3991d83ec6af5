#pragma once

#include <QByteArray>
#include <QString>

namespace quillbox {

// Replaces a file that another process may be reading, so that a reader sees either the old or
// the new content, never a mix: creates the file's folder (and missing parents; on Linux with
// mode 0700), writes the bytes to the path with ".tmp" appended (mode 0600 on Linux), flushes them
// to disk and renames that file over the path. A crash before the rename leaves the old file and
// a stray ".tmp" that the next write overwrites. Raises FileSystemError.
void writeFileAtomic(const QString& path, const QByteArray& bytes);

// Makes an existing folder of this user readable by this user alone (mode 0700 on Linux; on
// Windows the user's profile folders already are). A folder made by writeFileAtomic already is;
// one that was there before may not be. Best effort: a folder that cannot be changed stays as it is.
void makeFolderPrivate(const QString& folder);

} // namespace quillbox
