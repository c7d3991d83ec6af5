#pragma once

#include "files/file_system.h"
#include "files/sandbox.h"
#include "preview/thumbnail_engine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillbox {

inline constexpr int previewJpegQuality = 80;                    // shell and portable paths
inline constexpr std::int64_t exifHeadBytes = 131072;            // 128 KiB read for the EXIF block
inline constexpr double exifGoodEnough = 0.75;                   // of the box, on either side
inline constexpr std::int64_t fullDecodeMaxFileBytes = 15728640; // 15 MiB
// An embedded preview that declares a larger side is refused unread: a preview lies within one
// 64 KiB segment, and a few bytes of it can declare a picture of hundreds of megabytes.
inline constexpr int exifPreviewMaxSide = 2048;

// A small JPEG preview of a file, fitted into a box of `size` pixels, or absent when none can be
// made. Tries, in order: the desktop's own thumbnail (any kind of file); for image files the codec
// at the target size (within `codecLimit`; its failures count as absent); then the portable path,
// imageFileThumbnail. Every step reads the one file opened beneath its root, never the path again.
// The heavy steps run on worker threads. A failure of the shell step or of the portable path (an
// unreadable file, the encoder) propagates.
QCoro::Task<std::optional<QByteArray>> makeThumbnail(SandboxedPath path,
                                                     std::shared_ptr<const files::File> file, int size,
                                                     Milliseconds codecLimit = codecTimeLimit);
// The same, opening the file first (only a regular file is opened; anything else fails).
QCoro::Task<std::optional<QByteArray>> makeThumbnail(SandboxedPath path, int size,
                                                     Milliseconds codecLimit = codecTimeLimit);

// The portable path: for a JPEG file its EXIF preview when it reaches three quarters of the box
// (only the first 128 KiB are read then), else the larger of that preview and the whole picture
// (decoded only for files of at most 15 MiB); sizes as their headers declare them. Both are
// decoded at the box, never larger, and refused unread when they declare too many pixels.
// Orientation applied, fitted, JPEG quality 80. The kind of picture is told by the file's name.
// Blocking.
std::optional<QByteArray> imageFileThumbnail(const files::File& file, int size);

// Whether the file name has one of the image extensions (.jpg .jpeg .png .gif .bmp .webp .tif .tiff).
bool isImageFile(const QString& path);

// The lower-cased extension of the last path component, from its last dot, dot included; empty
// when there is none (a name whose only dot is its first character has none).
QString _extension(const QString& path);

// The picture shrunk by nearest-neighbour sampling so that both sides are at most `size`; a
// picture already within the box is returned unchanged.
QImage _fit(const QImage& image, int size);

// An embedded preview turned like the main picture: by the orientation in `head` when it has one,
// else by the preview's own.
QImage _withOrientation(const QImage& preview, QByteArrayView head, QByteArrayView previewBytes);

// Up to `count` bytes from the start of the file. Raises FileSystemError.
QByteArray _readHead(const files::File& file, std::int64_t count);

} // namespace quillbox
