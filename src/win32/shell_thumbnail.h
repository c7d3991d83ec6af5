#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::win32 {

// A bitmap as 32-bit BGRA pixels (alpha premultiplied), rows from top to bottom, no padding.
struct BgraBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::byte> pixels; // width × height × 4
};

// The shell's own thumbnail of a file (IShellItemImageFactory::GetImage with "thumbnail only",
// never a file-type icon), fitted into a box of `size` pixels. Absent whenever the shell or GDI
// refuses: a path it cannot parse, a type without a thumbnail handler, a bitmap without size.
// Opens ole32, shell32, user32 and gdi32 for the call and initialises COM on the calling thread
// (balanced); every interface, bitmap and device context is released on every way out. Blocks:
// call it on a worker thread.
std::optional<BgraBitmap> shellThumbnail(const std::wstring& path, int size);

} // namespace quillbox::win32
