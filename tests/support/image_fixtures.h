#pragma once

// Pictures for the preview tests, built in memory: JPEG and PNG bytes from QImage, and EXIF /
// XMP APP1 segments spliced into a JPEG by hand.

#include "support/files.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

namespace quillbox::test {

// A w × h picture of one colour with a `mark`-coloured square of `markSize` in its top-left corner.
QImage markedPicture(int width, int height, QColor fill, QColor mark, int markSize);

QByteArray jpegBytes(const QImage& image, int quality = 90);
QByteArray pngBytes(const QImage& image);

// The TIFF block of an EXIF segment: the header, IFD0 (with the orientation when given) and,
// when there is a preview, IFD1 pointing at the preview bytes that follow it.
struct ExifBlock {
    std::optional<int> orientation;
    QByteArray preview;
    bool bigEndian = false;
};
QByteArray exifTiff(const ExifBlock& block);

// FF E1, the big-endian length, then the payload.
QByteArray app1Segment(const QByteArray& payload);
// An APP1 "Exif\0\0" segment around a TIFF block.
QByteArray exifSegment(const QByteArray& tiff);
QByteArray exifSegment(const ExifBlock& block);
// An APP1 segment holding an XMP packet.
QByteArray xmpSegment();

// The JPEG with its frame header claiming another size; the data that follows still describes the
// old one, so a decoder meets a picture cut short and fills the rest.
QByteArray declaringSize(const QByteArray& jpeg, int width, int height);

// The JPEG with the segments inserted right after its start-of-image marker.
QByteArray withSegments(const QByteArray& jpeg, const QByteArrayList& segments);

// The quality (1 to 100) at which Qt's encoder writes the quantisation tables of this JPEG; 0 when
// none matches.
int jpegQuality(const QByteArray& jpeg);

QImage decode(const QByteArray& bytes);

// Colour of a pixel compared with a tolerance for JPEG noise.
bool looksLike(QRgb pixel, QColor expected, int tolerance = 48);

// Writes a PNG into the freedesktop.org thumbnail cache under `cacheHome` ("normal", "large", ...)
// for the file with this URI, with the Thumb::URI and Thumb::MTime texts a thumbnailer writes.
void putFreedesktopThumbnail(const QString& cacheHome, const QString& level, const QByteArray& fileUri,
                             QImage image, const QString& mtime);

// A file's modification time in whole seconds, as Thumb::MTime holds it.
QString mtimeText(const QString& path);

} // namespace quillbox::test
