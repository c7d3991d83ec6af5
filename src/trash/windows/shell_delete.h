#pragma once

#include <QString>

// The two Windows facts behind the Recycle Bin: which drive a path is on, and the shell's delete
// that sends an item to the Recycle Bin.
namespace quillbox {

// The drive root of a full path ("C:\" for "C:\Users\me"), by the Windows path rules; empty for a
// path that has no root.
QString driveRootOf(const QString& path);

// Whether the path's root is a drive letter with one backslash ("C:\"; never a network share)
// that Windows reports as a local fixed disk.
bool isOnFixedDrive(const QString& path);

// Sends one item to the Recycle Bin through the shell, silently and without any dialog. Blocks the
// calling thread: run it on a worker thread. Gives 0 when the item is in the Recycle Bin, the
// shell's code when it refused, or -1 when the operation was aborted.
int shellDelete(const QString& path);

} // namespace quillbox
