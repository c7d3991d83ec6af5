/*
 * Answers the free-space question for a folder, with a default-constructed result when Windows
 * gives none.
 */
#include "files/disk.h"

#include "win32/volumes.h"

namespace quillbox {

DiskSpace diskSpace(const QString& folder) {
    const auto space = win32::freeSpace(std::filesystem::path(folder.toStdWString()));
    return space ? DiskSpace{space->availableBytes, space->totalBytes} : DiskSpace{};
}

} // namespace quillbox
