#include "win32/volumes.h"

#include "win32/system_functions.h"

#include <cstdio>
#include <cwchar>
#include <windows.h>

namespace quillbox::win32 {

std::optional<FreeSpace> freeSpace(const std::filesystem::path& folder) {
    using GetDiskFreeSpaceExWFn = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    const HMODULE kernel = ::LoadLibraryW(L"kernel32.dll");
    if (!kernel) {
        return std::nullopt;
    }
    std::optional<FreeSpace> space;
    const auto fn = lookUp<GetDiskFreeSpaceExWFn>(kernel, "GetDiskFreeSpaceExW");
    ULARGE_INTEGER available{}, total{}, totalFree{};
    // Failure of the lookup or of the call leaves the result empty, and both paths still reach
    // FreeLibrary below.
    if (fn && fn(folder.c_str(), &available, &total, &totalFree) != 0) {
        space = FreeSpace{static_cast<std::int64_t>(available.QuadPart),
                          static_cast<std::int64_t>(total.QuadPart)};
    }
    ::FreeLibrary(kernel);
    return space;
}

std::optional<FolderVolume> volumeOf(const std::filesystem::path& folder) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(folder.c_str(), root, MAX_PATH + 1)) {
        return std::nullopt;
    }
    // No dialog for a drive without a medium.
    const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    DWORD serial = 0;
    const BOOL known = ::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    ::SetErrorMode(previousMode);
    if (!known) {
        return std::nullopt;
    }
    return FolderVolume{root, static_cast<unsigned long>(serial)};
}

DriveType driveType(const std::wstring& root) {
    switch (::GetDriveTypeW(root.c_str())) {
    case DRIVE_NO_ROOT_DIR:
        return DriveType::noRoot;
    case DRIVE_REMOVABLE:
        return DriveType::removable;
    case DRIVE_FIXED:
        return DriveType::fixed;
    case DRIVE_REMOTE:
        return DriveType::remote;
    case DRIVE_CDROM:
        return DriveType::optical;
    case DRIVE_RAMDISK:
        return DriveType::ramDisk;
    default:
        return DriveType::unknown;
    }
}

bool isFixedDriveRoot(const std::wstring& root) {
    const bool letter =
        root.size() == 3 && ((root[0] >= L'A' && root[0] <= L'Z') || (root[0] >= L'a' && root[0] <= L'z'));
    // The length of three was checked first, so these indexes are in range, and Windows is asked
    // only about a well-formed root.
    return letter && root[1] == L':' && root[2] == L'\\' && driveType(root) == DriveType::fixed;
}

std::vector<DriveVolume> removableVolumes() {
    std::vector<DriveVolume> volumes;
    // A drive without a medium must not make Windows ask for one.
    const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const DWORD letters = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A: and bit 25 for Z:, so a mask of 0x5 means A: and C: exist.
        if ((letters & (1u << i)) == 0) {
            continue;
        }
        const std::wstring root{static_cast<wchar_t>(L'A' + i), L':', L'\\'};
        if (::GetDriveTypeW(root.c_str()) != DRIVE_REMOVABLE) {
            continue;
        }
        wchar_t label[MAX_PATH + 1] = {};
        DWORD serial = 0;
        if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr,
                                     0) ||
            serial == 0) {
            continue;
        }
        char serialText[16];
        // The high half comes first, padded with zeros: 0x001A3C4D becomes "001A-3C4D". That is
        // nine characters and the terminator, which fit the buffer of 16.
        std::snprintf(serialText, sizeof serialText, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                      static_cast<unsigned long>(serial & 0xFFFF));
        const std::wstring labelText(label);
        // On Windows wchar_t is a 16-bit UTF-16 unit, so copying unit by unit changes no text.
        volumes.push_back(
            {std::u16string(root.begin(), root.end()),
             std::u16string(serialText, serialText + std::char_traits<char>::length(serialText)),
             std::u16string(labelText.begin(), labelText.end())});
    }
    ::SetErrorMode(previousMode);
    return volumes;
}

} // namespace quillbox::win32
