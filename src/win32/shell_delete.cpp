// The ole32 and shell32 functions are looked up by name on first use and kept for the life of the
// process; COM is initialised per call on the calling thread and always balanced. Every buffer of
// a call is owned by that call and released on every way out.
#include "win32/shell_delete.h"

#include "win32/com_apartment.h"
#include "win32/system_functions.h"

#include <windows.h>

#include <shellapi.h>

#include <vector>

namespace quillbox::win32 {

namespace {

using ShFileOperationWFn = int(WINAPI*)(LPSHFILEOPSTRUCTW);

const ShFileOperationWFn& shFileOperationW() {
    static const ShFileOperationWFn function =
        lookUp<ShFileOperationWFn>(::LoadLibraryW(L"shell32.dll"), "SHFileOperationW");
    return function;
}

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI
constexpr FILEOP_FLAGS recycleFlags = 0x0454;

} // namespace

int shellDelete(const std::wstring& path) {
    const ShFileOperationWFn function = shFileOperationW();
    if (!function) {
        return ERROR_PROC_NOT_FOUND;
    }
    const ComApartment apartment;

    // A list of one path: the path, its ending zero and the zero that ends the list.
    std::vector<wchar_t> from(path.begin(), path.end());
    from.push_back(L'\0');
    from.push_back(L'\0');

    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    operation.pTo = nullptr;
    operation.fFlags = recycleFlags;
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;

    const int result = function(&operation);
    if (result != 0) {
        return result;
    }
    return operation.fAnyOperationsAborted ? -1 : 0;
}

} // namespace quillbox::win32
