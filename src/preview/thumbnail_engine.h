#pragma once

#include "core/timing.h"
#include "files/file_system.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillbox {

inline constexpr std::int64_t codecMaxFileBytes = 62914560; // 60 MiB
inline constexpr int codecJpegQuality = 82;
inline constexpr Milliseconds codecTimeLimit{10000};
// The most pixels a picture may declare and still be decoded; past that it is refused from its
// header, before anything is decoded (a few kilobytes can declare a picture of gigabytes). A
// format that decodes straight at a smaller size (JPEG, down to an eighth) may declare more than
// one that decodes whole first.
inline constexpr std::int64_t maxScaledDecodePixels = std::int64_t{1} << 28; // 16384 × 16384
inline constexpr std::int64_t maxWholeDecodePixels = std::int64_t{1} << 25;  // 8192 × 4096

// A preview from the image codec, asked to decode straight at the target size: the longer side
// becomes `size`, a picture already within the box keeps its size. The EXIF orientation is
// applied; alpha is dropped (transparent pixels keep whatever colour they carry), and the result
// is encoded as JPEG with quality 82. Absent for a file over 60 MiB. A format the codec does not
// know, damaged data or an unreadable file raise. Blocking; runs on a worker.
std::optional<QByteArray> _engineThumbnail(const files::File& file, int size);

// _engineThumbnail on a worker thread. Absent when it does not finish within `limit`; its late
// result is then dropped (the job holds the file until it ends).
QCoro::Task<std::optional<QByteArray>> engineThumbnail(std::shared_ptr<const files::File> file, int size,
                                                       Milliseconds limit = codecTimeLimit);

// The picture as JPEG bytes (alpha dropped). Raises when the encoder refuses.
QByteArray encodeJpeg(const QImage& image, int quality);

// Decodes a picture of any known format, recognised from its content, and turns it upright by its
// own orientation. A JPEG's orientation comes from the EXIF reader, which also finds the EXIF
// segment behind other APP1 segments (XMP). With `box`, only the longer side is bounded and the
// decoder works at that size. A picture that declares more pixels than the decoder may take
// (maxScaledDecodePixels, maxWholeDecodePixels) is refused before it is decoded. A null picture,
// with `error` set, when it cannot be decoded; `declared` gets the size its header declares.
QImage _decodeUpright(const QByteArray& bytes, std::optional<int> box, QString* error = nullptr,
                      QSize* declared = nullptr);

// The size a picture is decoded at to fit a box of `size`: only the longer side is bounded, the
// other follows the aspect ratio; no size (natural size) when the picture already fits.
QSize _targetSize(QSize natural, int size);

// The picture turned and mirrored as the EXIF orientation (1 to 8) says; other values leave it.
QImage _oriented(const QImage& image, int orientation);

} // namespace quillbox
