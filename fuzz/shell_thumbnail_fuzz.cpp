// The freedesktop.org thumbnail cache as any program may have filled it: whatever the PNG file at
// a picture's cache name holds (its text chunks say which file and which modification time it
// shows), the reader gives pixels of the size it states, or nothing.
//
// libpng drops chunks whose checksum is wrong, so after each mutation the checksums are made right
// again; otherwise hardly any changed text chunk would reach the reader.
#include "fuzz_support.h"
#include "preview/shell_thumbnail.h"

#include <QCryptographicHash>
#include <QDir>
#include <array>
#include <utime.h>

using namespace quillbox;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// The modification time that the seeds' Thumb::MTime states.
constexpr qint64 pictureMTime = 1700000000;

struct Cache {
    QString picture;   // the file whose thumbnail is looked up
    QString thumbnail; // its entry in the "normal" level of the cache
};

const Cache& cache() {
    static const Cache paths = [] {
        fuzz::startQt();
        const QString cacheHome = fuzz::scratchFolder() + QStringLiteral("/cache");
        qputenv("XDG_CACHE_HOME", cacheHome.toUtf8());
        QDir().mkpath(cacheHome + QStringLiteral("/thumbnails/normal"));
        Cache made;
        made.picture = fuzz::scratchFolder() + QStringLiteral("/picture.jpg");
        fuzz::writeFile(made.picture, "not decoded: only its name and time count");
        const utimbuf times{pictureMTime, pictureMTime};
        fuzz::check(::utime(made.picture.toUtf8().constData(), &times) == 0, "the picture's time can be set");
        // The scratch folder's name needs no escaping in a file URI.
        const QByteArray uri = "file://" + made.picture.toUtf8();
        made.thumbnail = cacheHome + QStringLiteral("/thumbnails/normal/") +
                         QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
        return made;
    }();
    return paths;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t readBigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Sets the checksum of every whole chunk after the PNG signature.
void fixChecksums(std::uint8_t* data, std::size_t size) {
    std::size_t at = 8;
    while (at + 12 <= size) {
        const std::uint32_t length = readBigEndian(data + at);
        if (length > size - at - 12) {
            return;
        }
        const std::uint32_t crc = crc32(data + at + 4, length + 4);
        std::uint8_t* out = data + at + 8 + length;
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        at += 12 + length;
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int /*seed*/) {
    const std::size_t mutated = LLVMFuzzerMutate(data, size, maxSize);
    fixChecksums(data, mutated);
    return mutated;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Cache& paths = cache();
    fuzz::writeFile(paths.thumbnail, fuzz::bytesOf(data, size));
    const std::optional<ShellThumbnail> thumbnail =
        shellThumbnail(paths.picture, files::details(paths.picture, true).value_or(files::Details{}), 128);
    if (!thumbnail) {
        return 0;
    }
    fuzz::check(thumbnail->width > 0 && thumbnail->height > 0, "a thumbnail has pixels",
                QStringLiteral("%1x%2").arg(thumbnail->width).arg(thumbnail->height));
    fuzz::check(thumbnail->rgb.size() == qsizetype{thumbnail->width} * thumbnail->height * 3,
                "a thumbnail holds three bytes for each of its pixels",
                QStringLiteral("%1x%2: %3 bytes")
                    .arg(thumbnail->width)
                    .arg(thumbnail->height)
                    .arg(thumbnail->rgb.size()));
    return 0;
}
