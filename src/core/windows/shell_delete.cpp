// The shell's delete (SHFileOperationW with "allow undo") and the drive type test. The ole32 and
// shell32 functions are looked up by name on first use and kept for the life of the process; COM
// is initialised per call on the calling worker thread and always balanced. Every buffer of a call
// is owned by that call and released on every way out.
#include "core/windows/shell_delete.h"

#include "core/path_rules.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace quillbox {

namespace {

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using ShFileOperationWFn = int(WINAPI*)(LPSHFILEOPSTRUCTW);

struct ShellFunctions {
    CoInitializeExFn coInitializeEx = nullptr;
    CoUninitializeFn coUninitialize = nullptr;
    ShFileOperationWFn shFileOperationW = nullptr;
};

template <typename Fn> void lookUp(HMODULE module, const char* name, Fn& target) {
    target = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

const ShellFunctions& shellFunctions() {
    static const ShellFunctions functions = [] {
        ShellFunctions f;
        const HMODULE ole32 = ::LoadLibraryW(L"ole32.dll");
        const HMODULE shell32 = ::LoadLibraryW(L"shell32.dll");
        lookUp(ole32, "CoInitializeEx", f.coInitializeEx);
        lookUp(ole32, "CoUninitialize", f.coUninitialize);
        lookUp(shell32, "SHFileOperationW", f.shFileOperationW);
        return f;
    }();
    return functions;
}

// COM in the single-threaded apartment for the life of one call. CoUninitialize only follows a
// successful CoInitializeEx (S_OK or S_FALSE); a thread already in another apartment goes on
// without.
class ComApartment {
public:
    explicit ComApartment(const ShellFunctions& functions) : functions_(functions) {
        if (functions_.coInitializeEx && functions_.coUninitialize) {
            initialised_ = functions_.coInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
        }
    }
    ~ComApartment() {
        if (initialised_) {
            functions_.coUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    const ShellFunctions& functions_;
    bool initialised_ = false;
};

constexpr UINT driveFixed = 3; // DRIVE_FIXED
constexpr FILEOP_FLAGS recycleFlags =
    0x0454; // FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI
constexpr int missingFunction = ERROR_PROC_NOT_FOUND;

bool isDriveLetterRoot(const QString& root) {
    if (root.size() != 3 || root[1] != QLatin1Char(':') || root[2] != QLatin1Char('\\')) {
        return false;
    }
    const char16_t letter = root[0].unicode();
    return (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
}

} // namespace

QString driveRootOf(const QString& path) {
    return path.left(windowsPathRules().rootLength(path));
}

bool isOnFixedDrive(const QString& path) {
    const QString root = driveRootOf(path);
    if (!isDriveLetterRoot(root)) {
        return false;
    }
    const std::wstring wide = root.toStdWString();
    return ::GetDriveTypeW(wide.c_str()) == driveFixed;
}

int shellDelete(const QString& path) {
    const ShellFunctions& functions = shellFunctions();
    if (!functions.shFileOperationW) {
        return missingFunction;
    }
    const ComApartment apartment(functions);

    // A list of one path: the path, its ending zero and the zero that ends the list.
    const std::wstring text = path.toStdWString();
    std::vector<wchar_t> from(text.begin(), text.end());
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

    const int result = functions.shFileOperationW(&operation);
    if (result != 0) {
        return result;
    }
    return operation.fAnyOperationsAborted ? -1 : 0;
}

} // namespace quillbox
