/*
 * Reports the available and total bytes of the volume that holds a folder, through a function
 * looked up by name in kernel32.dll. A missing library, a missing function or a failed query gives
 * a default DiskSpace, not an exception.
 */
#include "core/disk.h"

#include <string>
#include <windows.h>

namespace quillbox {

// GetDiskFreeSpaceExW is looked up on every call; nothing is cached.
DiskSpace diskSpace(const QString& folder) {
    using GetDiskFreeSpaceExWFn = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    HMODULE kernel = ::LoadLibraryW(L"kernel32.dll");
    if (!kernel) {
        return {};
    }
    DiskSpace space;
    auto fn = reinterpret_cast<GetDiskFreeSpaceExWFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "GetDiskFreeSpaceExW")));
    if (fn) {
        const std::wstring path = folder.toStdWString();
        ULARGE_INTEGER available{}, total{}, totalFree{};
        if (fn(path.c_str(), &available, &total, &totalFree) != 0) {
            // What the calling user may use, which a quota can make less than totalFree.
            space = {static_cast<std::int64_t>(available.QuadPart),
                     static_cast<std::int64_t>(total.QuadPart)};
        }
    }
    ::FreeLibrary(kernel);
    return space;
}

} // namespace quillbox
