/*
 * Encodes pictures with Qt and then edits or inspects the bytes by hand. An EXIF block is built
 * from the inside out: exifTiff() lays out the TIFF data, exifSegment() and app1Segment() wrap it,
 * and withSegments() splices the result into a JPEG. In the other direction, jpegQuality() tells
 * how a JPEG was encoded by comparing its quantisation tables with those of fresh encodings. Input
 * that cannot be encoded, patched or fitted into a segment throws, so a test does not go on with a
 * broken fixture.
 */
#include "support/image_fixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace quillbox::test {

namespace {

// Appends integers in the byte order chosen at construction: u16(0x1234) gives 12 34 when
// big-endian and 34 12 otherwise.
class Writer {
public:
    explicit Writer(bool bigEndian) : big_(bigEndian) {}
    void u16(unsigned value) {
        if (big_) {
            bytes.append(char((value >> 8) & 0xFF)).append(char(value & 0xFF));
        } else {
            bytes.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
        }
    }
    void u32(unsigned value) {
        if (big_) {
            u16(value >> 16);
            u16(value & 0xFFFF);
        } else {
            u16(value & 0xFFFF);
            u16(value >> 16);
        }
    }
    // An IFD entry with count 1; a SHORT value sits in the first two bytes of the value field.
    void entry(unsigned tag, unsigned type, unsigned value) {
        u16(tag);
        u16(type);
        u32(1);
        // The two zero bytes after a SHORT fill the four-byte value field, which keeps every entry
        // at 12 bytes; the offsets in exifTiff() count on that.
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    }
    QByteArray bytes;

private:
    bool big_;
};

// Walks the segments after the two-byte start marker and joins the payloads of the DQT ones. A
// segment's length includes its own two bytes: with length 67, 65 bytes are taken and pos moves on
// by 69.
QByteArray quantisationTables(const QByteArray& jpeg) {
    QByteArray tables;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[pos + 1]);
        const int length =
            (static_cast<unsigned char>(jpeg[pos + 2]) << 8) | static_cast<unsigned char>(jpeg[pos + 3]);
        // Compressed picture data follows the start-of-scan segment and is not made of
        // length-prefixed segments, so the walk must end here.
        if (marker == 0xDA) {
            break;
        }
        if (marker == 0xDB) {
            tables += jpeg.mid(pos + 4, length - 2);
        }
        pos += 2 + length;
    }
    return tables;
}

} // namespace

QImage markedPicture(int width, int height, QColor fill, QColor mark, int markSize) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    // Clamped to the picture, so a mark larger than the image simply covers it.
    for (int y = 0; y < std::min(markSize, height); ++y) {
        for (int x = 0; x < std::min(markSize, width); ++x) {
            image.setPixelColor(x, y, mark);
        }
    }
    return image;
}

QByteArray jpegBytes(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) {
        throw std::runtime_error("cannot encode JPEG fixture");
    }
    return bytes;
}

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw std::runtime_error("cannot encode PNG fixture");
    }
    return bytes;
}

QByteArray exifTiff(const ExifBlock& block) {
    Writer w(block.bigEndian);
    w.bytes.append(block.bigEndian ? "MM" : "II");
    w.u16(42);
    w.u32(8);
    const bool hasPreview = !block.preview.isEmpty();
    const unsigned ifd0Count = block.orientation ? 2 : 1;
    // Offsets count from the start of the TIFF block: 8 bytes of header, a 2-byte entry count, 12
    // bytes per entry and a 4-byte link. With an orientation IFD1 starts at 38 and the preview at
    // 80; without one, at 26 and 68. A new entry must be added to these sums too.
    const unsigned ifd1Offset = 8 + 2 + 12 * ifd0Count + 4;
    const unsigned previewOffset = ifd1Offset + 2 + 12 * 3 + 4;
    // IFD0: the picture's resolution unit, its orientation, the link to IFD1.
    w.u16(ifd0Count);
    // TIFF wants the entries of a directory in ascending tag order, so 274 goes before 296.
    if (block.orientation) {
        w.entry(274, 3, static_cast<unsigned>(*block.orientation));
    }
    w.entry(296, 3, 2);
    // A link of 0 says that no further directory follows.
    w.u32(hasPreview ? ifd1Offset : 0);
    if (hasPreview) {
        // IFD1: JPEG compression, the preview's offset and length.
        w.u16(3);
        w.entry(259, 3, 6);
        w.entry(513, 4, previewOffset);
        w.entry(514, 4, static_cast<unsigned>(block.preview.size()));
        w.u32(0);
        w.bytes += block.preview;
    }
    return w.bytes;
}

QByteArray app1Segment(const QByteArray& payload) {
    // The length field counts itself but not the marker, so a payload can have at most 65533
    // bytes.
    const qsizetype length = payload.size() + 2;
    if (length > 0xFFFF) {
        throw std::runtime_error("APP1 fixture too long");
    }
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((length >> 8) & 0xFF)).append(char(length & 0xFF));
    return segment + payload;
}

QByteArray exifSegment(const QByteArray& tiff) {
    // The size is given because the text ends in two zero bytes, which a constructor relying on a
    // terminator would drop.
    return app1Segment(QByteArray("Exif\0\0", 6) + tiff);
}

QByteArray exifSegment(const ExifBlock& block) {
    return exifSegment(exifTiff(block));
}

QByteArray xmpSegment() {
    // 29 is the 28 characters of the identifier plus the zero byte that ends it, which belongs to
    // the segment.
    return app1Segment(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
}

QByteArray declaringSize(const QByteArray& jpeg, int width, int height) {
    // The baseline frame header: FF C0, its length, the precision, then height and width.
    const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0 || frame + 9 > jpeg.size()) {
        throw std::runtime_error("no baseline frame header in the JPEG fixture");
    }
    QByteArray patched = jpeg;
    // Offset 5 skips the marker, the length and the precision byte. Both sizes are stored high
    // byte first: a height of 600 becomes 02 58.
    patched[frame + 5] = static_cast<char>(height >> 8);
    patched[frame + 6] = static_cast<char>(height & 0xff);
    patched[frame + 7] = static_cast<char>(width >> 8);
    patched[frame + 8] = static_cast<char>(width & 0xff);
    return patched;
}

QByteArray withSegments(const QByteArray& jpeg, const QByteArrayList& segments) {
    return jpeg.left(2) + segments.join() + jpeg.mid(2);
}

// The encoder derives its tables from the quality and not from the picture, so a small sample can
// stand for any image. Each quality is encoded once and kept for later calls; if several share the
// same tables, the lowest is returned.
int jpegQuality(const QByteArray& jpeg) {
    static std::map<int, QByteArray> references;
    const QByteArray tables = quantisationTables(jpeg);
    const QImage sample = markedPicture(16, 16, Qt::white, Qt::black, 8);
    for (int quality = 1; quality <= 100; ++quality) {
        auto& reference = references[quality];
        if (reference.isEmpty()) {
            reference = quantisationTables(jpegBytes(sample, quality));
        }
        if (reference == tables) {
            return quality;
        }
    }
    return 0;
}

// Gives a null image when the bytes cannot be decoded.
QImage decode(const QByteArray& bytes) {
    return QImage::fromData(bytes);
}

// Each channel is compared by itself and the limit is included: at tolerance 48 a red of 207
// passes for 255 and 206 does not. Alpha is ignored.
bool looksLike(QRgb pixel, QColor expected, int tolerance) {
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

void putFreedesktopThumbnail(const QString& cacheHome, const QString& level, const QByteArray& fileUri,
                             QImage image, const QString& mtime) {
    const QString folder = cacheHome + QStringLiteral("/thumbnails/") + level;
    QDir().mkpath(folder);
    image.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(fileUri));
    // A null mtime leaves the text out, for a thumbnail that does not say which version of the
    // file it shows.
    if (!mtime.isNull()) {
        image.setText(QStringLiteral("Thumb::MTime"), mtime);
    }
    // The cache finds a thumbnail by the MD5 of its URI, so the name must come from exactly the
    // bytes stored as Thumb::URI.
    const QByteArray name = QCryptographicHash::hash(fileUri, QCryptographicHash::Md5).toHex();
    writeFile(folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"), pngBytes(image));
}

// Call it after the last write to the file, since another write moves the time.
QString mtimeText(const QString& path) {
    return QString::number(QFileInfo(path).lastModified().toSecsSinceEpoch());
}

} // namespace quillbox::test
