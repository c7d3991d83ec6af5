#pragma once

#include "win32/drive_offers.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Volumes and drive letters: free space, the kind of drive a root is, and the removable drives
// plugged in now.
namespace quillbox::win32 {

struct FreeSpace {
    std::int64_t availableBytes = 0; // what the current user may still use (quotas counted)
    std::int64_t totalBytes = 0;
};

// GetDiskFreeSpaceExW, looked up on every call; absent when the volume cannot be asked.
std::optional<FreeSpace> freeSpace(const std::filesystem::path& folder);

// The volume that holds a folder: its mount root ("E:\", or a folder a volume is mounted at) by
// GetVolumePathNameW, and its serial by GetVolumeInformationW. Absent when either fails.
struct FolderVolume {
    std::wstring root;
    unsigned long serial = 0;
};
std::optional<FolderVolume> volumeOf(const std::filesystem::path& folder);

enum class DriveType { unknown, noRoot, removable, fixed, remote, optical, ramDisk };

// What Windows reports for a root such as "C:\".
DriveType driveType(const std::wstring& root);

// Whether the root is a drive letter with one backslash ("C:\", never a share) of a local fixed
// disk.
bool isFixedDriveRoot(const std::wstring& root);

// The removable drives (GetLogicalDrives, GetDriveTypeW) that hold a volume now, in letter order,
// with their serial ("1A2B-3C4D") and label (GetVolumeInformationW). A reader without a medium or a
// volume without a serial is left out.
std::vector<DriveVolume> removableVolumes();

} // namespace quillbox::win32
