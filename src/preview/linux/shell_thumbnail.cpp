// The Linux counterpart of the shell's thumbnails: what file managers and thumbnailers already put
// into the freedesktop.org thumbnail cache ($XDG_CACHE_HOME/thumbnails). Nothing is generated here.
#include "preview/shell_thumbnail.h"
#include "core/linux/xdg_cache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <cstring>

namespace quillbox {

namespace {

struct CacheLevel {
    const char* folder;
    int edge; // the longest side of the thumbnails kept there
};

constexpr CacheLevel cacheLevels[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// Bytes that stay unescaped in the path of a file URI, as GLib's g_filename_to_uri leaves them
// (the thumbnail cache is keyed by the MD5 of exactly that text).
bool keptInUri(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != 0 && std::strchr("!$&'()*+,-./:=@_~", c) != nullptr;
}

QByteArray fileUri(const QString& absolutePath) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray uri("file://");
    for (const char ch : QFile::encodeName(absolutePath)) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInUri(c)) {
            uri.append(ch);
        } else {
            uri.append('%').append(hex[c >> 4]).append(hex[c & 15]);
        }
    }
    return uri;
}

// Thumb::MTime holds the file's modification time in whole seconds.
bool mtimeMatches(const QString& text, qint64 mtime) {
    if (text.isEmpty() || text.size() > 20) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isDigit() && !(i == 0 && text[i] == u'-' && text.size() > 1)) {
            return false;
        }
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value == mtime;
}

// Far more than a 1024-pixel thumbnail takes; a bigger file is no thumbnail.
constexpr qint64 maxThumbnailBytes = 16 << 20;

// A whole PNG: the signature, then chunks that each fit in the file, up to IEND. libpng allocates
// what a chunk's length claims before it reads the chunk, so a damaged entry (a length of a
// gigabyte in a file of a few hundred bytes) is refused here, not handed to it.
bool isWholePng(const QByteArray& bytes) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature)) {
        return false;
    }
    for (qsizetype at = signature.size(); at + 12 <= bytes.size();) {
        const auto length = qFromBigEndian<quint32>(bytes.constData() + at);
        if (length > static_cast<quint64>(bytes.size() - at - 12)) {
            return false;
        }
        if (QByteArrayView(bytes).sliced(at + 4, 4) == "IEND") {
            return true;
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return false;
}

std::optional<ShellThumbnail> decodeRgb(QImage image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return std::nullopt;
    }
    // The same pixel path as the Windows shell's bitmaps: premultiplied BGRA laid over white.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    const int height = image.height();
    QByteArray bgra(qsizetype{width} * height * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bgra.data());
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = static_cast<unsigned char>(qBlue(row[x]));
            out[1] = static_cast<unsigned char>(qGreen(row[x]));
            out[2] = static_cast<unsigned char>(qRed(row[x]));
            out[3] = static_cast<unsigned char>(qAlpha(row[x]));
        }
    }
    return ShellThumbnail{width, height, bgraToRgb(bgra)};
}

} // namespace

std::optional<ShellThumbnail> shellThumbnail(const QString& path, const files::Details& details, int size) {
    if (path.isEmpty() || details.kind != files::Kind::file) {
        return std::nullopt;
    }
    // Thumb::MTime holds whole seconds.
    const qint64 mtime =
        details.modifiedUs >= 0 ? details.modifiedUs / 1000000 : -((-details.modifiedUs + 999999) / 1000000);
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(fileUri(absolute), QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    const QString root = xdgCacheHome() + QStringLiteral("/thumbnails/");

    // The smallest level that covers the box; a larger one when that has no valid entry.
    for (const CacheLevel& level : cacheLevels) {
        if (level.edge < size) {
            continue;
        }
        const QString file = root + QLatin1String(level.folder) + u'/' + name;
        if (!QFileInfo(file).isFile()) {
            continue;
        }
        QFile entry(file);
        const QByteArray bytes =
            entry.open(QIODevice::ReadOnly) ? entry.read(maxThumbnailBytes + 1) : QByteArray();
        if (bytes.size() > maxThumbnailBytes || !isWholePng(bytes)) {
            continue;
        }
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "png");
        const QImage image = reader.read();
        if (image.isNull() || !mtimeMatches(image.text(QStringLiteral("Thumb::MTime")), mtime)) {
            continue;
        }
        if (auto thumbnail = decodeRgb(image)) {
            return thumbnail;
        }
    }
    return std::nullopt;
}

} // namespace quillbox
