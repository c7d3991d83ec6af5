/*
 * Fills two tables of system function pointers, one from kernel32.dll and one from crypt32.dll,
 * each when its accessor is first called. The function-local statics make that happen once even if
 * several threads arrive together; later calls return the same table.
 */
#include "win32/system_functions.h"

namespace quillbox::win32 {

const Kernel32& kernel32() {
    static const Kernel32 functions = [] {
        Kernel32 f;
        // The module is not freed again, because the pointers in the table are valid only while it
        // stays loaded.
        const HMODULE module = ::LoadLibraryW(L"kernel32.dll");
        f.createMutexW = lookUp<decltype(f.createMutexW)>(module, "CreateMutexW");
        f.openMutexW = lookUp<decltype(f.openMutexW)>(module, "OpenMutexW");
        f.waitForSingleObject = lookUp<decltype(f.waitForSingleObject)>(module, "WaitForSingleObject");
        f.releaseMutex = lookUp<decltype(f.releaseMutex)>(module, "ReleaseMutex");
        f.closeHandle = lookUp<decltype(f.closeHandle)>(module, "CloseHandle");
        f.localFree = lookUp<decltype(f.localFree)>(module, "LocalFree");
        return f;
    }();
    return functions;
}

const Crypt32& crypt32() {
    static const Crypt32 functions = [] {
        Crypt32 f;
        const HMODULE module = ::LoadLibraryW(L"crypt32.dll");
        f.cryptProtectData = lookUp<decltype(f.cryptProtectData)>(module, "CryptProtectData");
        f.cryptUnprotectData = lookUp<decltype(f.cryptUnprotectData)>(module, "CryptUnprotectData");
        return f;
    }();
    return functions;
}

} // namespace quillbox::win32
