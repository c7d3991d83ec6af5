#pragma once

#include <QString>
#include <cstdint>

namespace quillbox {

// Space on the volume of a folder. Both fields 0 stand for an unknown volume.
struct DiskSpace {
    std::int64_t freeBytes = 0;  // what the current user may still use (quotas counted)
    std::int64_t totalBytes = 0; // the size of the volume
    bool operator==(const DiskSpace&) const = default;
};

// Never fails: a volume that cannot be asked gives 0 and 0. The backend is per platform.
DiskSpace diskSpace(const QString& folder);

// Whether a directory is present at the path. A file-system error (access denied, a device that
// is gone, an unusable path) counts as absence; a file at the path gives false.
bool folderExists(const QString& path);

} // namespace quillbox
