#pragma once

// Inside the library only: the kernel32 and crypt32 functions that the named mutex and DPAPI use,
// looked up by name on first use and kept for the life of the process. A function that cannot be
// found is null.
#include <windows.h>

namespace quillbox::win32 {

struct Kernel32 {
    HANDLE(WINAPI* createMutexW)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) = nullptr;
    HANDLE(WINAPI* openMutexW)(DWORD, BOOL, LPCWSTR) = nullptr;
    DWORD(WINAPI* waitForSingleObject)(HANDLE, DWORD) = nullptr;
    BOOL(WINAPI* releaseMutex)(HANDLE) = nullptr;
    BOOL(WINAPI* closeHandle)(HANDLE) = nullptr;
    HLOCAL(WINAPI* localFree)(HLOCAL) = nullptr;
};

// DATA_BLOB as Windows declares it.
struct Blob {
    DWORD cbData;
    BYTE* pbData;
};

struct Crypt32 {
    BOOL(WINAPI* cryptProtectData)(Blob*, LPCWSTR, Blob*, PVOID, PVOID, DWORD, Blob*) = nullptr;
    BOOL(WINAPI* cryptUnprotectData)(Blob*, LPWSTR*, Blob*, PVOID, PVOID, DWORD, Blob*) = nullptr;
};

const Kernel32& kernel32();
const Crypt32& crypt32();

// A function of a loaded module by name, null when either is missing.
template <typename Fn> Fn lookUp(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

} // namespace quillbox::win32
