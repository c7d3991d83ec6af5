#pragma once

#include "files/file_system.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace quillbox {

// A thumbnail that the desktop already has for a file, as plain pixels.
struct ShellThumbnail {
    int width = 0;
    int height = 0;
    QByteArray rgb; // width × height pixels, red, green, blue; rows top to bottom, no row padding
};

// The desktop's own thumbnail of a file, sized for a box of `size` pixels, or absent when there is
// none (never an icon). `details` are those of the file as it was opened (a cached thumbnail is
// valid only for them); the path names it to the desktop's cache. Blocks the calling thread; call
// it on a worker. The backend is per platform: the shell's image factory on Windows, the
// freedesktop.org thumbnail cache on Linux.
std::optional<ShellThumbnail> shellThumbnail(const QString& path, const files::Details& details, int size);

// 32-bit BGRA pixels (premultiplied alpha) -> RGB pixels laid over white. When no pixel has a
// non-zero alpha the bitmap is taken as opaque and its colours pass unchanged. A trailing partial
// pixel is ignored.
QByteArray bgraToRgb(QByteArrayView bgra);

} // namespace quillbox
