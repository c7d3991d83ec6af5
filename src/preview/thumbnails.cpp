/*
 * Turns one opened file into a small JPEG by asking several sources in turn and stopping at the
 * first that delivers. The coroutines only sequence the steps; the blocking work runs on workers,
 * which share ownership of the same open file. Pixels from the desktop and from the portable path
 * both end in _fit and encodeJpeg, while the codec's bytes are handed on as they come. Within the
 * portable path, an embedded preview and the full picture are compared by the sizes their headers
 * declare, since the decoded images are already shrunk to the box.
 */
#include "preview/thumbnails.h"

#include "core/errors.h"
#include "core/worker.h"
#include "files/rooted.h"
#include "preview/exif_reader.h"
#include "preview/shell_thumbnail.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillbox {

namespace {

std::optional<QByteArray> shellJpeg(const QString& path, const files::Details& details, int size) {
    const std::optional<ShellThumbnail> thumbnail = shellThumbnail(path, details, size);
    // The copy below reads height rows of width × 3 bytes, so a buffer of another length must be
    // turned away first: 100 × 50 pixels need exactly 15000 bytes.
    if (!thumbnail || thumbnail->width <= 0 || thumbnail->height <= 0 ||
        thumbnail->rgb.size() != qsizetype{thumbnail->width} * thumbnail->height * 3) {
        return std::nullopt;
    }
    QImage image(thumbnail->width, thumbnail->height, QImage::Format_RGB888);
    if (image.isNull()) {
        return std::nullopt;
    }
    const qsizetype row = qsizetype{thumbnail->width} * 3;
    for (int y = 0; y < thumbnail->height; ++y) {
        // Copied row by row because QImage aligns its rows to four bytes: at width 5 a source row
        // has 15 bytes, but the image's rows start 16 apart.
        std::memcpy(image.scanLine(y), thumbnail->rgb.constData() + y * row, static_cast<size_t>(row));
    }
    return encodeJpeg(_fit(image, size), previewJpegQuality);
}

// An embedded preview, decoded at the box; nothing when it is no JPEG or declares a side larger
// than a preview may have. `declared` gets its size as its header declares it.
std::optional<QImage> decodePreview(QByteArrayView bytes, int size, QSize& declared) {
    QByteArray copy = bytes.toByteArray();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false); // turned by _withOrientation, after the main picture
    // Set before the checks, so the caller's variable changes even when the preview is then
    // refused.
    declared = reader.size();
    if (!declared.isValid() || declared.width() > exifPreviewMaxSide ||
        declared.height() > exifPreviewMaxSide) {
        return std::nullopt;
    }
    if (const QSize target = _targetSize(declared, size); target.isValid()) {
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

std::int64_t area(QSize size) {
    // Widened before multiplying, so that large declared sides cannot overflow an int.
    return std::int64_t{size.width()} * size.height();
}

} // namespace

QString _extension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // With dot > 0 the name ".jpg" has no extension, while "photo.old.JPG" yields ".jpg".
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

bool isImageFile(const QString& path) {
    static const QStringList extensions = {
        QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
        QStringLiteral(".bmp"), QStringLiteral(".webp"), QStringLiteral(".tif"), QStringLiteral(".tiff")};
    return extensions.contains(_extension(path));
}

QImage _fit(const QImage& image, int size) {
    const int w = image.width();
    const int h = image.height();
    if (image.isNull() || (w <= size && h <= size)) {
        return image;
    }
    int newWidth;
    int newHeight;
    // The longer side becomes the box and the other follows the ratio: 400 × 300 in a box of 100
    // becomes 100 × 75. A square takes the second branch.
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
    // The sampling below moves whole bytes, which a format such as one bit per pixel does not
    // allow. Eight-bit indexed pictures pass as they are.
    if (source.depth() < 8 || source.depth() % 8 != 0) {
        source =
            source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    QImage target(newWidth, newHeight, source.format());
    if (target.isNull()) {
        throw Error(QStringLiteral("Not enough memory for the preview"));
    }
    // Indexed pixels are copied as bare indexes, so the target needs the same table to show the
    // same colours.
    target.setColorTable(source.colorTable());
    const int pixelBytes = source.depth() / 8;
    std::vector<qsizetype> columns(static_cast<size_t>(newWidth));
    for (int x = 0; x < newWidth; ++x) {
        // Byte offsets are worked out once and reused for each row. Since x stays below newWidth,
        // the source column stays below w: shrinking 400 to 100, x = 99 reads column 396, which is
        // offset 1188 at three bytes per pixel.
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

QImage _withOrientation(const QImage& preview, QByteArrayView head, QByteArrayView previewBytes) {
    // The main picture's orientation comes first, even when it is 1; the preview's own is
    // consulted just when the head yields none.
    std::optional<int> orientation = exifOrientation(head);
    if (!orientation) {
        orientation = exifOrientation(previewBytes);
    }
    return orientation ? _oriented(preview, *orientation) : preview;
}

QByteArray _readHead(const files::File& file, std::int64_t count) {
    return file.read(0, count);
}

std::optional<QByteArray> imageFileThumbnail(const files::File& file, int size) {
    const std::int64_t length = file.details().size;
    const QString ext = _extension(file.path());

    std::optional<QImage> exifCandidate;
    QSize exifDeclared;
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg")) {
        const QByteArray head = _readHead(file, exifHeadBytes);
        if (const std::optional<QByteArrayView> preview = exifThumbnail(head)) {
            if (std::optional<QImage> image = decodePreview(*preview, size, exifDeclared)) {
                exifCandidate = _withOrientation(*image, head, *preview);
            }
        }
        // For a box of 256 the threshold is 192, so a 160 × 120 preview does not end the search
        // but remains a candidate for the comparison below.
        const double goodEnough = exifGoodEnough * size;
        if (exifCandidate && (exifDeclared.width() >= goodEnough || exifDeclared.height() >= goodEnough)) {
            return encodeJpeg(_fit(*exifCandidate, size), previewJpegQuality);
        }
    }

    std::optional<QImage> fullCandidate;
    QSize fullDeclared;
    if (length <= fullDecodeMaxFileBytes) {
        // No error text is requested: a picture that cannot be decoded simply leaves this
        // candidate empty, and the embedded preview may still serve.
        QImage image = _decodeUpright(file.readAll(fullDecodeMaxFileBytes), size, nullptr, &fullDeclared);
        if (!image.isNull()) {
            if (!fullDeclared.isValid()) {
                // When the header gives no size, the decoded picture's size stands in, which is
                // already bounded by the box.
                fullDeclared = image.size();
            }
            fullCandidate = std::move(image);
        }
    }

    // The larger picture wins, by the sizes declared: both were decoded at the box.
    const QImage* chosen = nullptr;
    if (fullCandidate && exifCandidate) {
        // A tie goes to the full picture. A 4000 × 3000 original has 12,000,000 declared pixels
        // against 19,200 for a 160 × 120 preview, though both may now be equally small in memory.
        chosen = area(fullDeclared) >= area(exifDeclared) ? &*fullCandidate : &*exifCandidate;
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

QCoro::Task<std::optional<QByteArray>> makeThumbnail(SandboxedPath path,
                                                     std::shared_ptr<const files::File> file, int size,
                                                     Milliseconds codecLimit) {
    // Every task is made before it is awaited, so no argument temporaries span a suspension.
    auto shellTask = onWorker([](QString shown, std::shared_ptr<const files::File> opened,
                                 int box) { return shellJpeg(shown, opened->details(), box); },
                              path.path(), file, size);
    std::optional<QByteArray> shell = co_await std::move(shellTask);
    if (shell) {
        co_return shell;
    }
    // Checked after the desktop has been asked, so other kinds of file can still get a preview
    // from there.
    if (!isImageFile(path.path())) {
        co_return std::nullopt;
    }
    try {
        // The file is passed as a copy of the shared pointer, because the portable step needs it
        // if the codec fails. A timeout arrives as an absent result rather than an exception and
        // leads to the same fallback.
        auto codecTask = engineThumbnail(file, size, codecLimit);
        std::optional<QByteArray> codec = co_await std::move(codecTask);
        if (codec) {
            co_return codec;
        }
    } catch (...) {
        // The codec does not know the format or the data is damaged: the portable path decides.
    }
    // Placed after the handler, as C++ does not allow co_await inside a catch block. This is the
    // last use of the file, so the pointer can be moved.
    auto portableTask = onWorker(
        [](std::shared_ptr<const files::File> opened, int box) { return imageFileThumbnail(*opened, box); },
        std::move(file), size);
    co_return co_await std::move(portableTask);
}

QCoro::Task<std::optional<QByteArray>> makeThumbnail(SandboxedPath path, int size, Milliseconds codecLimit) {
    // Opening may block, so it runs on a worker too; its exception surfaces at the co_await and
    // reaches the caller. The path is not moved yet, because the next step still needs it.
    auto opening = onWorker(
        [](const SandboxedPath& item) { return std::make_shared<const files::File>(rooted::openFile(item)); },
        path);
    std::shared_ptr<const files::File> file = co_await std::move(opening);
    auto making = makeThumbnail(std::move(path), std::move(file), size, codecLimit);
    co_return co_await std::move(making);
}

} // namespace quillbox
