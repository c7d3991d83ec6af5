/*
 * Makes a small JPEG preview of a file by trying sources in turn until one yields a picture.
 * makeThumbnail asks the shell first, whatever the kind of file; only names with a picture
 * extension go on to the engine's codec and then to the portable path, which weighs a JPEG's
 * embedded preview against a full decode. The shell and portable steps run through onWorker and
 * end alike, in _fit and then encodeJpeg. An empty result means that no source gave a picture,
 * while a file that cannot be read in the portable path raises an error.
 */
#include "core/thumbnails.h"

#include "core/errors.h"
#include "core/exif_reader.h"
#include "core/shell_thumbnail.h"
#include "core/worker.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillbox {

namespace {

std::optional<QByteArray> shellJpeg(const QString& path, int size) {
    const std::optional<ShellThumbnail> thumbnail = shellThumbnail(path, size);
    // The loop below reads width * 3 bytes for each row, so a buffer of any other length is
    // refused before the copy.
    if (!thumbnail || thumbnail->width <= 0 || thumbnail->height <= 0 ||
        thumbnail->rgb.size() != qsizetype{thumbnail->width} * thumbnail->height * 3) {
        return std::nullopt;
    }
    QImage image(thumbnail->width, thumbnail->height, QImage::Format_RGB888);
    if (image.isNull()) {
        return std::nullopt;
    }
    const qsizetype row = qsizetype{thumbnail->width} * 3;
    // Copied row by row because QImage pads its lines to four bytes while the source rows are
    // packed: at width 5 a row holds 15 bytes but a scan line takes 16.
    for (int y = 0; y < thumbnail->height; ++y) {
        std::memcpy(image.scanLine(y), thumbnail->rgb.constData() + y * row, static_cast<size_t>(row));
    }
    return encodeJpeg(_fit(image, size), previewJpegQuality);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    // QFile::readAll returns what it got even when the read broke off, so only error() tells a
    // cut-off file from a short one.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
    }
    return bytes;
}

// Nothing when the bytes do not decode, so imageFileThumbnail can go on without an embedded
// preview. The copy is declared first because the buffer and the reader work on it until the end.
std::optional<QImage> decodePreview(QByteArrayView bytes) {
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false); // turned by _withOrientation, after the main picture
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

// Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
std::int64_t area(const QImage& image) {
    return std::int64_t{image.width()} * image.height();
}

} // namespace

// Lower case and with its dot: "a.tar.GZ" gives ".gz". A dot in first place does not count, so
// ".png" has no extension.
QString _extension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// Goes by the name alone; the file is not opened.
bool isImageFile(const QString& path) {
    static const QStringList extensions = {
        QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
        QStringLiteral(".bmp"), QStringLiteral(".webp"), QStringLiteral(".tif"), QStringLiteral(".tiff")};
    return extensions.contains(_extension(path));
}

// Shrinks so that the longer side equals size and never enlarges: at size 256, 4000 x 3000 becomes
// 256 x 192 and 3000 x 4000 becomes 192 x 256. Pixels are picked, not blended.
QImage _fit(const QImage& image, int size) {
    const int w = image.width();
    const int h = image.height();
    if (image.isNull() || (w <= size && h <= size)) {
        return image;
    }
    int newWidth;
    int newHeight;
    if (w < h) {
        newHeight = size;
        newWidth = static_cast<int>(std::lround(size * (static_cast<double>(w) / h)));
    } else {
        newWidth = size;
        newHeight = static_cast<int>(std::lround((static_cast<double>(h) / w) * size));
    }
    // A very thin picture must not collapse to nothing.
    newWidth = std::max(1, newWidth);
    newHeight = std::max(1, newHeight);

    // Whole-byte pixels are copied as they are; anything packed is widened first.
    QImage source = image;
    // At one bit a pixel, depth / 8 below would be 0 and no pixel would be copied.
    if (source.depth() < 8 || source.depth() % 8 != 0) {
        source =
            source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    QImage target(newWidth, newHeight, source.format());
    if (target.isNull()) {
        throw Error(QStringLiteral("Not enough memory for the preview"));
    }
    // Indexed pixels are only numbers into this table, so the copied bytes need it to keep their
    // colours.
    target.setColorTable(source.colorTable());
    const int pixelBytes = source.depth() / 8;
    std::vector<qsizetype> columns(static_cast<size_t>(newWidth));
    for (int x = 0; x < newWidth; ++x) {
        // The byte offset of each source column, worked out once for all rows. From 1000 to 250
        // pixels wide, x = 0, 1, 2 read columns 0, 4, 8; the last, 249, reads 996, so the index
        // stays inside the row.
        columns[static_cast<size_t>(x)] = static_cast<qsizetype>(std::int64_t{x} * w / newWidth) * pixelBytes;
    }
    for (int y = 0; y < newHeight; ++y) {
        const uchar* from = source.constScanLine(static_cast<int>(std::int64_t{y} * h / newHeight));
        uchar* to = target.scanLine(y);
        for (int x = 0; x < newWidth; ++x) {
            std::memcpy(to + qsizetype{x} * pixelBytes, from + columns[static_cast<size_t>(x)],
                        static_cast<size_t>(pixelBytes));
        }
    }
    return target;
}

// The orientation in the file's head wins; the preview's own is asked only when the head has none.
QImage _withOrientation(const QImage& preview, QByteArrayView head, QByteArrayView previewBytes) {
    std::optional<int> orientation = exifOrientation(head);
    if (!orientation) {
        orientation = exifOrientation(previewBytes);
    }
    return orientation ? _oriented(preview, *orientation) : preview;
}

QByteArray _readHead(const QString& path, std::int64_t count) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
    }
    QByteArray head = file.read(count);
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Cannot read file"), path, file.errorString());
    }
    return head;
}

// Tries the cheap source first: the preview inside a JPEG's head, which spares reading the whole
// file if it is large enough.
std::optional<QByteArray> imageFileThumbnail(const QString& path, int size) {
    const std::int64_t length = QFileInfo(path).size(); // a missing file fails on its first read
    const QString ext = _extension(path);

    std::optional<QImage> exifCandidate;
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg")) {
        const QByteArray head = _readHead(path, exifHeadBytes);
        if (const std::optional<QByteArrayView> preview = exifThumbnail(head)) {
            if (std::optional<QImage> image = decodePreview(*preview)) {
                exifCandidate = _withOrientation(*image, head, *preview);
            }
        }
        const double goodEnough = exifGoodEnough * size;
        // One side reaching the threshold is enough, since a narrow picture may never reach it on
        // the other.
        if (exifCandidate &&
            (exifCandidate->width() >= goodEnough || exifCandidate->height() >= goodEnough)) {
            return encodeJpeg(_fit(*exifCandidate, size), previewJpegQuality);
        }
    }

    std::optional<QImage> fullCandidate;
    // Larger files skip the full decode; a preview that was too small above is then still used.
    if (length <= fullDecodeMaxFileBytes) {
        QImage image = _decodeUpright(readAll(path), std::nullopt);
        if (!image.isNull()) {
            fullCandidate = std::move(image);
        }
    }

    const QImage* chosen = nullptr;
    if (fullCandidate && exifCandidate) {
        // A tie goes to the full decode. A 100 x 100 picture with a 160 x 120 preview yields the
        // preview, 19200 pixels against 10000.
        chosen = area(*fullCandidate) >= area(*exifCandidate) ? &*fullCandidate : &*exifCandidate;
    } else if (fullCandidate) {
        chosen = &*fullCandidate;
    } else if (exifCandidate) {
        chosen = &*exifCandidate;
    }
    if (!chosen) {
        return std::nullopt;
    }
    return encodeJpeg(_fit(*chosen, size), previewJpegQuality);
}

// Only the codec step may fail quietly; an exception from either worker step reaches the caller.
QCoro::Task<std::optional<QByteArray>> makeThumbnail(QString path, int size, Milliseconds codecLimit) {
    // Every task is made before it is awaited, so no argument temporaries span a suspension.
    auto shellTask = onWorker(&shellJpeg, path, size);
    std::optional<QByteArray> shell = co_await std::move(shellTask);
    if (shell) {
        co_return shell;
    }
    if (!isImageFile(path)) {
        co_return std::nullopt;
    }
    try {
        auto codecTask = engineThumbnail(path, size, codecLimit);
        std::optional<QByteArray> codec = co_await std::move(codecTask);
        if (codec) {
            co_return codec;
        }
    } catch (...) {
        // The codec does not know the format or the data is damaged: the portable path decides.
    }
    auto portableTask = onWorker(&imageFileThumbnail, std::move(path), size);
    co_return co_await std::move(portableTask);
}

} // namespace quillbox
