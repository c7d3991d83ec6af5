/*
 * Converts the bitmap the Windows shell gives for a path from BGRA to RGB, keeping its width and
 * height. When the shell gives no bitmap, the result is empty.
 */
#include "preview/shell_thumbnail.h"

#include "win32/shell_thumbnail.h"

namespace quillbox {

std::optional<ShellThumbnail> shellThumbnail(const QString& path, const files::Details& /*details*/,
                                             int size) {
    const std::optional<win32::BgraBitmap> bitmap = win32::shellThumbnail(path.toStdWString(), size);
    if (!bitmap) {
        return std::nullopt;
    }
    // The view borrows the bitmap's pixels without copying them, so the bitmap has to outlive the
    // conversion.
    return ShellThumbnail{bitmap->width, bitmap->height,
                          bgraToRgb(QByteArrayView(reinterpret_cast<const char*>(bitmap->pixels.data()),
                                                   static_cast<qsizetype>(bitmap->pixels.size())))};
}

} // namespace quillbox
