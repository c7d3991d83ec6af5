// Previews per second for each way a preview is made, over a folder of 12-megapixel photos
// generated at start: with an EXIF preview (320 × 240, enough for a 256-pixel box) and without one,
// plus desktop thumbnails for one set. Every preview is 256 pixels.
//
//   build/release/bench/thumbnails_bench [--benchmark_min_time=3]
#include "files/sandbox.h"
#include "preview/thumbnail_engine.h"
#include "preview/thumbnails.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

using namespace quillbox;

namespace {

constexpr int photoWidth = 4000;
constexpr int photoHeight = 3000;
constexpr int photosPerSet = 6;
constexpr int box = 256;

struct Folder {
    QTemporaryDir dir;
    QStringList withExif;
    QStringList withoutExif;
    QStringList withDesktopThumbnail;
};
// Global because the benchmark functions take nothing but their state. makeFolder() sets it before
// the benchmarks run, and main() deletes it, which also removes the temporary directory.
Folder* folder = nullptr;

// A quality of -1 leaves the choice to Qt's default for the format.
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Something like a photo: smooth colour fields with a little grain, so it compresses like one.
QImage photo(int seed) {
    QImage image(photoWidth, photoHeight, QImage::Format_RGB32);
    // The noise depends on the seed alone, so each run measures the same photos.
    quint32 noise = 2166136261u ^ static_cast<quint32>(seed);
    for (int y = 0; y < photoHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < photoWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain is -8 to 7. The low bits of such a
            // generator repeat after short periods and would show as a pattern.
            const int grain = static_cast<int>(noise >> 28) - 8;
            // The seed shifts the red ramp so the photos differ: with seed 5 at x = 1000, 63 + 200
            // = 263 wraps to 7. Grain is added after the wrap, so 7 - 8 = -1 has to be clamped to
            // 0.
            row[x] = qRgb(qBound(0, (x * 255 / photoWidth + seed * 40) % 256 + grain, 255),
                          qBound(0, (y * 255 / photoHeight) + grain, 255),
                          qBound(0, ((x + y) * 255 / (photoWidth + photoHeight)) + grain, 255));
        }
    }
    return image;
}

void put16(QByteArray& b, unsigned v) {
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, unsigned v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Always 12 bytes, with a count of 1 and the value held in the entry itself. A 16-bit value also
// comes out right, as little-endian order puts its low bytes first.
void entry(QByteArray& b, unsigned tag, unsigned type, unsigned value) {
    put16(b, tag);
    put16(b, type);
    put32(b, 1);
    put32(b, value);
}

// The photo's JPEG with an APP1 EXIF segment holding the preview in IFD1, right after SOI.
QByteArray withExifPreview(const QByteArray& jpeg, const QByteArray& preview) {
    // The offsets below follow from the sizes: 8 bytes of header, then IFD0 with 2 + 12 + 4 bytes
    // ends at 26, and IFD1 with 2 + 24 + 4 bytes ends at 56. Adding an entry moves all that
    // follows it.
    QByteArray tiff("II*\0", 4);
    put32(tiff, 8);
    put16(tiff, 1); // IFD0: orientation 1, then the link to IFD1 at 26
    entry(tiff, 274, 3, 1);
    put32(tiff, 26);
    put16(tiff, 2); // IFD1 at 26: the preview follows at 56
    entry(tiff, 513, 4, 56);
    entry(tiff, 514, 4, static_cast<unsigned>(preview.size()));
    put32(tiff, 0);
    tiff += preview;
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length includes its own two bytes and must fit 16 bits. With 6 bytes of EXIF mark and 56
    // of TIFF before it, the preview may take at most 65,471 bytes.
    const qsizetype length = payload.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// The photo must already be written, since its modification time is stored in the thumbnail;
// writing it again later could leave the two different. The same URI goes into the text and, as
// its MD5, into the file name, as the desktop thumbnail convention has it.
void putDesktopThumbnail(const QString& cacheHome, const QString& path, const QImage& picture) {
    const QByteArray uri = "file://" + QFile::encodeName(path);
    QImage thumbnail = picture.scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    thumbnail.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(uri));
    thumbnail.setText(QStringLiteral("Thumb::MTime"),
                      QString::number(QFileInfo(path).lastModified().toSecsSinceEpoch()));
    const QString dir = cacheHome + QStringLiteral("/thumbnails/large");
    QDir().mkpath(dir);
    write(dir + u'/' + QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
              QStringLiteral(".png"),
          encode(thumbnail, "PNG"));
}

void makeFolder() {
    folder = new Folder;
    const QString cacheHome = folder->dir.filePath(QStringLiteral("cache"));
    // Points the thumbnail cache into the temporary folder before any preview is made, so the
    // user's own cache stays out of the run.
    qputenv("XDG_CACHE_HOME", cacheHome.toUtf8());
    qint64 bytes = 0;
    for (int i = 0; i < photosPerSet; ++i) {
        const QImage picture = photo(i);
        const QByteArray jpeg = encode(picture, "JPEG", 90);
        const QByteArray preview =
            encode(picture.scaled(320, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation), "JPEG", 80);
        const QString plain = folder->dir.filePath(QStringLiteral("plain%1.jpg").arg(i));
        const QString exif = folder->dir.filePath(QStringLiteral("exif%1.jpg").arg(i));
        const QString desktop = folder->dir.filePath(QStringLiteral("desktop%1.jpg").arg(i));
        // The plain and the desktop photo hold identical bytes; they differ in that the latter has
        // a cached thumbnail.
        write(plain, jpeg);
        write(exif, withExifPreview(jpeg, preview));
        write(desktop, jpeg);
        putDesktopThumbnail(cacheHome, desktop, picture);
        folder->withoutExif << plain;
        folder->withExif << exif;
        folder->withDesktopThumbnail << desktop;
        bytes += jpeg.size();
    }
    std::printf("%d photos of %d x %d per set, %.1f MB each on average, previews of %d px\n", photosPerSet,
                photoWidth, photoHeight, static_cast<double>(bytes) / photosPerSet / 1e6, box);
}

// Takes the files in turn, one preview per iteration, so iterations over time is the rate: 300 in
// 3 s gives 100 per second. The list must not be empty. A missing preview ends the benchmark with
// an error.
template <typename Make> void run(benchmark::State& state, const QStringList& files, Make make) {
    qsizetype next = 0;
    for (auto _ : state) {
        const std::optional<QByteArray> preview = make(files[next]);
        if (!preview) {
            state.SkipWithError("no preview");
            return;
        }
        benchmark::DoNotOptimize(preview->size());
        next = (next + 1) % files.size();
    }
    state.counters["previews_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::optional<QByteArray> viaMakeThumbnail(const QString& path) {
    // Made on the first call, when the folder exists; a global would be built while the pointer is
    // still null. Root and file are both canonical, so a linked temporary directory doesn't set
    // them apart.
    static const Sandbox sandbox({QFileInfo(folder->dir.path()).canonicalFilePath()});
    return QCoro::waitFor(makeThumbnail(sandbox.resolve(QFileInfo(path).canonicalFilePath()), box));
}

void DesktopThumbnail_makeThumbnail(benchmark::State& state) {
    run(state, folder->withDesktopThumbnail, viaMakeThumbnail);
}
void Codec_makeThumbnail(benchmark::State& state) {
    run(state, folder->withoutExif, viaMakeThumbnail);
}
// Same photos as Codec_makeThumbnail but straight to the engine, so the gap between the two is
// what makeThumbnail adds.
void Codec_engineThumbnail(benchmark::State& state) {
    run(state, folder->withoutExif,
        [](const QString& path) { return _engineThumbnail(files::File::open(path), box); });
}
void Portable_ExifPreview(benchmark::State& state) {
    run(state, folder->withExif,
        [](const QString& path) { return imageFileThumbnail(files::File::open(path), box); });
}
// Same call as Portable_ExifPreview; just the photos differ, so the gap shows what the embedded
// preview saves.
void Portable_FullDecode(benchmark::State& state) {
    run(state, folder->withoutExif,
        [](const QString& path) { return imageFileThumbnail(files::File::open(path), box); });
}

// Wall time is used because the CPU time of the calling thread would miss work done elsewhere
// while it waits.
BENCHMARK(DesktopThumbnail_makeThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Codec_makeThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Codec_engineThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Portable_ExifPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Portable_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Comes after the application object and before the benchmarks, which use the folder
    // unchecked. The photos are made here once, outside the measured loops.
    makeFolder();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete folder;
    return 0;
}
