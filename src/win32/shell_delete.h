#pragma once

#include <string>

namespace quillbox::win32 {

// Sends one item to the Recycle Bin through the shell (SHFileOperationW with "allow undo"),
// silently and without any dialog. Blocks the calling thread and initialises COM on it for the
// call: run it on a worker thread. 0 when the item is in the Recycle Bin, the shell's code when it
// refused, -1 when the operation was aborted.
int shellDelete(const std::wstring& path);

} // namespace quillbox::win32
