/*
 * Asks the shell for a file's thumbnail bitmap and copies its pixels into a buffer the caller
 * owns. shellThumbnail looks up the system functions, enters a COM apartment, gets an image
 * factory for the path, takes a GDI bitmap from it and has GDI convert that to 32-bit rows.
 * Library, OnExit and Scratch tie each resource to the scope, so an early return at any step
 * undoes just what was done before it. Their order of declaration therefore matters: cleanup runs
 * in reverse.
 */
#include "win32/shell_thumbnail.h"

#include "win32/system_functions.h"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace quillbox::win32 {

namespace {

// IID_IShellItemImageFactory, {BCC18B79-BA16-442F-80C4-8A59C30C463B}.
constexpr GUID shellItemImageFactoryId = {
    0xBCC18B79, 0xBA16, 0x442F, {0x80, 0xC4, 0x8A, 0x59, 0xC3, 0x0C, 0x46, 0x3B}};

// Native memory of one call: zero-filled blocks, all freed when the call ends.
class Scratch {
public:
    void* zeroed(std::size_t bytes) {
        blocks_.push_back(std::make_unique<std::byte[]>(bytes)); // value-initialised: zeros
        return blocks_.back().get();
    }

private:
    // Growing the vector moves only the owning pointers, so addresses handed out earlier stay
    // valid.
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

// A system library opened for one call.
class Library {
public:
    // A failed load leaves module_ null; lookUp then returns null for each name, and the single
    // check in shellThumbnail catches it.
    explicit Library(const wchar_t* name) : module_(::LoadLibraryW(name)) {}
    ~Library() {
        if (module_) {
            ::FreeLibrary(module_);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename Function> Function function(const char* name) const {
        return lookUp<Function>(module_, name);
    }

private:
    HMODULE module_;
};

// Runs a release step when the scope ends, however it ends.
template <typename Release> class OnExit {
public:
    explicit OnExit(Release release) : release_(std::move(release)) {}
    ~OnExit() { release_(); }
    // A copy would run the release step a second time.
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    Release release_;
};

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using CreateItemFn = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);
using GetObjectWFn = int(WINAPI*)(HANDLE, int, LPVOID);
using GetDIBitsFn = int(WINAPI*)(HDC, HBITMAP, UINT, UINT, LPVOID, LPBITMAPINFO, UINT);
using DeleteObjectFn = BOOL(WINAPI*)(HGDIOBJ);
using GetDCFn = HDC(WINAPI*)(HWND);
using ReleaseDCFn = int(WINAPI*)(HWND, HDC);

} // namespace

std::optional<BgraBitmap> shellThumbnail(const std::wstring& path, int size) {
    // The libraries come first so that they are unloaded last: the guards below still call
    // functions inside them while the scope unwinds.
    const Library ole32(L"ole32.dll");
    const Library shell32(L"shell32.dll");
    const Library user32(L"user32.dll");
    const Library gdi32(L"gdi32.dll");
    const auto coInitializeEx = ole32.function<CoInitializeExFn>("CoInitializeEx");
    const auto coUninitialize = ole32.function<CoUninitializeFn>("CoUninitialize");
    const auto createItem = shell32.function<CreateItemFn>("SHCreateItemFromParsingName");
    const auto getObjectW = gdi32.function<GetObjectWFn>("GetObjectW");
    const auto getDIBits = gdi32.function<GetDIBitsFn>("GetDIBits");
    const auto deleteObject = gdi32.function<DeleteObjectFn>("DeleteObject");
    const auto getDC = user32.function<GetDCFn>("GetDC");
    const auto releaseDC = user32.function<ReleaseDCFn>("ReleaseDC");
    if (!coInitializeEx || !coUninitialize || !createItem || !getObjectW || !getDIBits || !deleteObject ||
        !getDC || !releaseDC) {
        return std::nullopt;
    }

    // S_OK and S_FALSE must be balanced; a thread already in another apartment goes on without.
    const HRESULT initialised = coInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const bool balance = initialised == S_OK || initialised == S_FALSE;
    const OnExit uninitialise([&] {
        if (balance) {
            coUninitialize();
        }
    });

    Scratch scratch;
    // The extra unit stays zero from the fill and ends the string, since the copy below takes only
    // path.size() units.
    auto* widePath = static_cast<wchar_t*>(scratch.zeroed((path.size() + 1) * sizeof(wchar_t)));
    std::memcpy(widePath, path.c_str(), path.size() * sizeof(wchar_t));
    auto* interfaceId = static_cast<GUID*>(scratch.zeroed(sizeof(GUID)));
    *interfaceId = shellItemImageFactoryId;

    IShellItemImageFactory* factory = nullptr;
    if (createItem(widePath, nullptr, *interfaceId, reinterpret_cast<void**>(&factory)) != S_OK || !factory) {
        return std::nullopt;
    }
    // Declared after the COM guard, so the interface is released before CoUninitialize runs.
    const OnExit releaseFactory([&] { factory->Release(); });

    HBITMAP bitmap = nullptr;
    const SIZE box{size, size};
    if (factory->GetImage(box, SIIGBF_THUMBNAILONLY, &bitmap) != S_OK || !bitmap) {
        return std::nullopt;
    }
    // Declared after the interface's guard, so the bitmap goes first.
    const OnExit releaseBitmap([&] { deleteObject(bitmap); });

    auto* description = static_cast<BITMAP*>(scratch.zeroed(sizeof(BITMAP)));
    if (getObjectW(bitmap, sizeof(BITMAP), description) == 0) {
        return std::nullopt;
    }
    // Taken as 64-bit values so that neither the absolute height nor the product below can
    // overflow; bmHeight is made positive because only the row count matters here.
    const std::int64_t width = description->bmWidth;
    const std::int64_t height = std::llabs(static_cast<long long>(description->bmHeight));
    // The limit is 536870911 pixels, which keeps the byte count within INT32_MAX and both sides
    // within the LONG and int casts below. A 256 by 256 bitmap has 65536 pixels and needs 262144
    // bytes.
    if (width <= 0 || height == 0 || width * height > INT32_MAX / 4) {
        return std::nullopt;
    }

    // A BITMAPINFO with one colour entry; a negative height asks for rows from top to bottom.
    auto* header = static_cast<BITMAPINFO*>(scratch.zeroed(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD)));
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = static_cast<LONG>(width);
    header->bmiHeader.biHeight = -static_cast<LONG>(height);
    header->bmiHeader.biPlanes = 1;
    // At four bytes a pixel each row already ends on the four-byte boundary GDI requires, so width
    // * height * 4 is the exact size without padding.
    header->bmiHeader.biBitCount = 32;
    header->bmiHeader.biCompression = BI_RGB;
    const auto pixelBytes = static_cast<std::size_t>(width * height * 4);
    void* pixels = scratch.zeroed(pixelBytes);

    HDC screen = getDC(nullptr);
    if (!screen) {
        return std::nullopt;
    }
    const int lines = getDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels, header, DIB_RGB_COLORS);
    // Released before the result is looked at, so success and failure both give the device context
    // back.
    releaseDC(nullptr, screen);
    if (lines == 0) {
        return std::nullopt;
    }
    // The pixels are copied into the result before scratch frees its blocks at the end of the
    // scope.
    const auto* bytes = static_cast<const std::byte*>(pixels);
    return BgraBitmap{static_cast<int>(width), static_cast<int>(height),
                      std::vector<std::byte>(bytes, bytes + pixelBytes)};
}

} // namespace quillbox::win32
