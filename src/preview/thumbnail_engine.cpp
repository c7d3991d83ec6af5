#include "preview/thumbnail_engine.h"

#include "core/errors.h"
#include "core/worker.h"
#include "preview/exif_reader.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace quillbox {

namespace {

int scaledSide(int size, int side, int longer) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(size) * side / longer)));
}

} // namespace

QSize _targetSize(QSize natural, int size) {
    const int w = natural.width();
    const int h = natural.height();
    if (w >= h) {
        return size < w ? QSize(std::max(1, size), scaledSide(size, h, w)) : QSize();
    }
    return size < h ? QSize(scaledSide(size, w, h), std::max(1, size)) : QSize();
}

QByteArray encodeJpeg(const QImage& image, int quality) {
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (rgb.isNull() || !rgb.save(&buffer, "JPEG", quality)) {
        throw Error(QStringLiteral("Cannot encode the preview as JPEG"));
    }
    return bytes;
}

QImage _oriented(const QImage& image, int orientation) {
    switch (orientation) {
    case 2: // mirrored left to right
        return image.mirrored(true, false);
    case 3: // upside down
        return image.transformed(QTransform().rotate(180));
    case 4: // mirrored top to bottom
        return image.mirrored(false, true);
    case 5: // transposed: flipped top to bottom, then turned a quarter clockwise
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6: // turned a quarter clockwise
        return image.transformed(QTransform().rotate(90));
    case 7: // transversed: mirrored left to right, then turned a quarter clockwise
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: // turned a quarter counter-clockwise
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

QImage _decodeUpright(const QByteArray& bytes, std::optional<int> box, QString* error, QSize* declared) {
    QByteArray data = bytes; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Qt's JPEG reader looks for the orientation only in the first APP1 segment; ours finds it
    // wherever the EXIF segment is. Other formats carry their own.
    const bool jpeg = reader.format() == "jpeg";
    reader.setAutoTransform(!jpeg);
    // The header alone tells the size; the decoder then works at the target size (JPEG scales
    // while decoding), never at full size for a picture larger than the box.
    const QSize natural = reader.size();
    if (declared) {
        *declared = natural;
    }
    const QSize target = box && natural.isValid() ? _targetSize(natural, *box) : QSize();
    const bool scalesWhileDecoding = target.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize);
    const std::int64_t mostPixels = scalesWhileDecoding ? maxScaledDecodePixels : maxWholeDecodePixels;
    if (natural.isValid() && std::int64_t{natural.width()} * natural.height() > mostPixels) {
        if (error) {
            *error = QStringLiteral("The picture is too large to preview (%1 × %2 pixels)")
                         .arg(natural.width())
                         .arg(natural.height());
        }
        return QImage();
    }
    if (target.isValid()) {
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        if (error) {
            *error = reader.errorString();
        }
        return image;
    }
    if (box && !natural.isValid()) {
        // A format that cannot tell its size up front: bound it after the decode.
        const QSize after = _targetSize(image.size(), *box);
        if (after.isValid()) {
            image = image.scaled(after, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    if (jpeg) {
        image = _oriented(image, exifOrientation(bytes).value_or(1));
    }
    return image;
}

std::optional<QByteArray> _engineThumbnail(const files::File& file, int size) {
    if (file.details().size > codecMaxFileBytes) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll(codecMaxFileBytes);

    QString error;
    QImage image = _decodeUpright(bytes, size, &error);
    if (image.isNull()) {
        throw Error(QStringLiteral("Cannot decode the picture: ") + file.path() + QStringLiteral(": ") +
                    error);
    }
    // Alpha is dropped, not blended: straight RGBA first, then the colour channels alone.
    image.convertTo(QImage::Format_RGBA8888);
    return encodeJpeg(image, codecJpegQuality);
}

QCoro::Task<std::optional<QByteArray>> engineThumbnail(std::shared_ptr<const files::File> file, int size,
                                                       Milliseconds limit) {
    auto pending = onWorkerWithin(
        limit,
        [](std::shared_ptr<const files::File> opened, int box) { return _engineThumbnail(*opened, box); },
        std::move(file), size);
    auto answer = co_await std::move(pending);
    if (!answer) {
        co_return std::nullopt;
    }
    co_return std::move(*answer);
}

} // namespace quillbox
