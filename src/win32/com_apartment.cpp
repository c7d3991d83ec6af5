/*
 * Enters a COM apartment in the constructor and leaves it in the destructor, so the object must be
 * destroyed on the thread that made it.
 */
#include "win32/com_apartment.h"

#include "win32/system_functions.h"

#include <objbase.h>

namespace quillbox::win32 {

namespace {

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();

struct ComFunctions {
    CoInitializeExFn initialize = nullptr;
    CoUninitializeFn uninitialize = nullptr;
};

const ComFunctions& comFunctions() {
    // Looked up once; the library is not freed, so the pointers stay valid.
    static const ComFunctions functions = [] {
        const HMODULE ole32 = ::LoadLibraryW(L"ole32.dll");
        return ComFunctions{lookUp<CoInitializeExFn>(ole32, "CoInitializeEx"),
                            lookUp<CoUninitializeFn>(ole32, "CoUninitialize")};
    }();
    return functions;
}

} // namespace

ComApartment::ComApartment() {
    const ComFunctions& com = comFunctions();
    available_ = com.initialize && com.uninitialize;
    if (available_) {
        const HRESULT result = com.initialize(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE means COM was already initialised on this thread, yet it still needs its own
        // CoUninitialize.
        balance_ = result == S_OK || result == S_FALSE;
    }
}

ComApartment::~ComApartment() {
    if (balance_) {
        comFunctions().uninitialize();
    }
}

} // namespace quillbox::win32
