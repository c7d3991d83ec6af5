/*
 * Looks up system functions by name and keeps them in one table per library. Each table is filled
 * on the first call of its accessor, once even if several threads call it together. A missing
 * library or function leaves a null entry, so callers must test an entry before calling it.
 */
#include "core/windows/kernel32.h"

namespace quillbox::win32 {

namespace {

template <typename Fn> void lookUp(HMODULE module, const char* name, Fn& target) {
    target = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

} // namespace

const Kernel32& kernel32() {
    static const Kernel32 functions = [] {
        Kernel32 f;
        // Never freed: the stored addresses hold only while the library stays loaded.
        const HMODULE module = ::LoadLibraryW(L"kernel32.dll");
        lookUp(module, "CreateMutexW", f.createMutexW);
        lookUp(module, "OpenMutexW", f.openMutexW);
        lookUp(module, "WaitForSingleObject", f.waitForSingleObject);
        lookUp(module, "ReleaseMutex", f.releaseMutex);
        lookUp(module, "CloseHandle", f.closeHandle);
        lookUp(module, "LocalFree", f.localFree);
        return f;
    }();
    return functions;
}

const Crypt32& crypt32() {
    static const Crypt32 functions = [] {
        Crypt32 f;
        const HMODULE module = ::LoadLibraryW(L"crypt32.dll");
        lookUp(module, "CryptProtectData", f.cryptProtectData);
        lookUp(module, "CryptUnprotectData", f.cryptUnprotectData);
        return f;
    }();
    return functions;
}

} // namespace quillbox::win32
