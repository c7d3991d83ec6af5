#include "core/errors.h"
#include "files/sandbox.h"
#include "preview/thumbnails.h"
#include "support/event_loop.h"
#include "support/image_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

const QColor red(220, 30, 30);
const QColor blue(30, 40, 220);
const QColor green(30, 200, 60);
const QColor white(Qt::white);

enum Corner { topLeft, topRight, bottomRight, bottomLeft };

// Which corner of a picture is `mark`-coloured while the other three are not.
std::optional<Corner> markedCorner(const QImage& image, QColor mark) {
    const int inset = 6;
    const QPoint points[] = {{inset, inset},
                             {image.width() - 1 - inset, inset},
                             {image.width() - 1 - inset, image.height() - 1 - inset},
                             {inset, image.height() - 1 - inset}};
    std::optional<Corner> found;
    for (int i = 0; i < 4; ++i) {
        if (looksLike(image.pixel(points[i]), mark)) {
            if (found) {
                return std::nullopt;
            }
            found = static_cast<Corner>(i);
        }
    }
    return found;
}

// A JPEG photo: the main picture, with an EXIF block that may carry an orientation and a preview.
QByteArray photo(const QImage& main, std::optional<int> orientation, const QByteArray& preview = {},
                 bool bigEndian = false) {
    return withSegments(jpegBytes(main),
                        {xmpSegment(), exifSegment(ExifBlock{orientation, preview, bigEndian})});
}

// The failure a preview task ends with, or null. (Awaiting a task that fails after it has
// suspended would leave the test's event loop running forever.)
struct Failure {
    std::exception_ptr error;
};

QCoro::Task<Failure> failureOf(QCoro::Task<std::optional<QByteArray>> task) {
    Failure failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = QFileInfo(dir_.path()).canonicalFilePath();
        sandbox_ = std::make_unique<Sandbox>(QStringList{base_});
        savedCache_ = qgetenv("XDG_CACHE_HOME");
        hadCache_ = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cacheHome().toUtf8()); // no stray desktop thumbnails
    }
    void TearDown() override {
        if (hadCache_) {
            qputenv("XDG_CACHE_HOME", savedCache_);
        } else {
            qunsetenv("XDG_CACHE_HOME");
        }
    }
    QString cacheHome() const { return dir_.filePath(QStringLiteral("cache")); }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = base_ + QLatin1Char('/') + name;
        writeFile(path, bytes);
        return path;
    }
    QString missing(const QString& name) const { return base_ + QLatin1Char('/') + name; }
    // The path as the sandbox hands it over.
    SandboxedPath shared(const QString& path) const { return sandbox_->resolve(path); }
    // A file grown to `length` bytes without writing them (sparse).
    QString largeFile(const QString& name, const QByteArray& start, qint64 length) {
        const QString path = file(name, start);
        QFile grow(path);
        EXPECT_TRUE(grow.resize(length));
        return path;
    }

    QTemporaryDir dir_;
    QString base_;
    std::unique_ptr<Sandbox> sandbox_;
    QByteArray savedCache_;
    bool hadCache_ = false;
};

TEST(ThumbnailFit, KeepsAspectWithinTheBox) {
    struct Case {
        int w, h, size, expectedW, expectedH;
    };
    const Case cases[] = {
        {600, 300, 256, 256, 128}, {300, 600, 256, 128, 256}, {200, 100, 256, 200, 100},
        {256, 256, 256, 256, 256}, {512, 512, 256, 256, 256}, {257, 256, 256, 256, 255},
        {3, 10, 5, 2, 5},          {10, 3, 5, 5, 2},        // 1.5 rounds away from zero
        {10000, 1, 256, 256, 1},   {1, 10000, 256, 1, 256}, // never collapses to nothing
    };
    for (const Case& c : cases) {
        QImage image(c.w, c.h, QImage::Format_RGB32);
        image.fill(Qt::gray);
        EXPECT_EQ(_fit(image, c.size).size(), QSize(c.expectedW, c.expectedH))
            << c.w << "x" << c.h << " at " << c.size;
    }
}

TEST(ThumbnailFit, SamplesNearestNeighbour) {
    // 6 × 3 into 4: 4 × 2, taking columns 0, 1, 3, 4 and rows 0, 1 of the source.
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888}) {
        QImage image(6, 3, format);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) {
                image.setPixel(x, y, qRgb(x * 40, y * 80, 7));
            }
        }
        const QImage fitted = _fit(image, 4);
        ASSERT_EQ(fitted.size(), QSize(4, 2));
        const int columns[] = {0, 1, 3, 4};
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(fitted.pixel(x, y), qRgb(columns[x] * 40, y * 80, 7)) << x << "," << y;
            }
        }
    }
}

TEST(ThumbnailExtension, LastDotOfTheNameLowerCased) {
    struct Case {
        const char* path;
        const char* extension;
        bool image;
    };
    const Case cases[] = {
        {"/p/PHOTO.JPG", ".jpg", true},  {"/p/a.b.Jpeg", ".jpeg", true},
        {"/p/scan.TIFF", ".tiff", true}, {"/p/x.webp", ".webp", true},
        {"/p/.jpg", "", false},          {"/p/.hidden.png", ".png", true},
        {"/p/dir.jpg/notes", "", false}, {"/p/notes.txt", ".txt", false},
        {"/p/trailing.", ".", false},    {"/p/archive.tar.gz", ".gz", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_extension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension)) << c.path;
        EXPECT_EQ(isImageFile(QString::fromUtf8(c.path)), c.image) << c.path;
    }
}

// The preview is turned and mirrored as the main picture's orientation says: the marked top-left
// corner lands where the EXIF standard puts it.
TEST_F(Thumbnails, OrientationTurnsThePreviewPixels) {
    const QByteArray preview = jpegBytes(markedPicture(240, 160, white, red, 40));
    struct Case {
        int orientation;
        bool swapped;
        Corner mark;
    };
    const Case cases[] = {{1, false, topLeft},    {2, false, topRight}, {3, false, bottomRight},
                          {4, false, bottomLeft}, {5, true, topLeft},   {6, true, topRight},
                          {7, true, bottomRight}, {8, true, bottomLeft}};
    for (const Case& c : cases) {
        const QString path = file(QStringLiteral("turn%1.jpg").arg(c.orientation),
                                  photo(markedPicture(64, 48, blue, blue, 0), c.orientation, preview));
        const auto bytes = imageFileThumbnail(files::File::open(path), 256);
        ASSERT_TRUE(bytes) << c.orientation;
        const QImage result = decode(*bytes);
        EXPECT_EQ(result.size(), c.swapped ? QSize(160, 240) : QSize(240, 160)) << c.orientation;
        EXPECT_EQ(markedCorner(result, red), c.mark) << c.orientation;
    }
}

TEST_F(Thumbnails, PreviewGoodEnoughIsAnsweredElseTheLargerPictureWins) {
    // Main picture 640 × 480 blue, marked green; preview 160 × 120 red; both turned by orientation 6.
    const QString path =
        file(QStringLiteral("PHOTO.JPG"), photo(markedPicture(640, 480, blue, green, 120), 6,
                                                jpegBytes(markedPicture(160, 120, red, white, 30))));

    // 160 >= 0.75 × 200: the preview, although the whole picture is larger.
    const QImage small = decode(*imageFileThumbnail(files::File::open(path), 200));
    EXPECT_EQ(small.size(), QSize(120, 160));
    EXPECT_TRUE(looksLike(small.pixel(30, 120), red));
    EXPECT_EQ(markedCorner(small, white), topRight);

    // 160 and 120 < 0.75 × 256: the whole picture decodes, turned by its own orientation, and wins.
    const auto bytes = imageFileThumbnail(files::File::open(path), 256);
    const QImage large = decode(*bytes);
    EXPECT_EQ(large.size(), QSize(192, 256));
    EXPECT_EQ(markedCorner(large, green), topRight);
    EXPECT_TRUE(looksLike(large.pixel(40, 200), blue));
    EXPECT_EQ(jpegQuality(*bytes), 80);
}

TEST_F(Thumbnails, PreviewLargerThanTheWholePictureWins) {
    const QString path =
        file(QStringLiteral("tiny.jpeg"), photo(markedPicture(100, 80, blue, blue, 0), std::nullopt,
                                                jpegBytes(markedPicture(160, 120, red, red, 0)), true));
    const QImage result = decode(*imageFileThumbnail(files::File::open(path), 256));
    EXPECT_EQ(result.size(), QSize(160, 120));
    EXPECT_TRUE(looksLike(result.pixel(80, 60), red));
}

TEST_F(Thumbnails, PreviewTurnedByItsOwnOrientationUnlessThePhotoHasOne) {
    const QByteArray preview =
        withSegments(jpegBytes(markedPicture(240, 160, white, red, 40)), {exifSegment(ExifBlock{8, {}})});
    const QImage own = decode(*imageFileThumbnail(
        files::File::open(file(QStringLiteral("own.jpg"),
                               photo(markedPicture(64, 48, blue, blue, 0), std::nullopt, preview))),
        256));
    EXPECT_EQ(own.size(), QSize(160, 240));
    EXPECT_EQ(markedCorner(own, red), bottomLeft);

    const QImage main = decode(
        *imageFileThumbnail(files::File::open(file(QStringLiteral("main.jpg"),
                                                   photo(markedPicture(64, 48, blue, blue, 0), 6, preview))),
                            256));
    EXPECT_EQ(main.size(), QSize(160, 240));
    EXPECT_EQ(markedCorner(main, red), topRight);
}

TEST_F(Thumbnails, PortableSizeLimitsAndUnknownContent) {
    // Over 15 MiB: the EXIF preview from the head still serves; without one there is nothing.
    const QByteArray head = photo(markedPicture(64, 48, blue, blue, 0), std::nullopt,
                                  jpegBytes(markedPicture(200, 150, red, red, 0)));
    const auto big = imageFileThumbnail(
        files::File::open(largeFile(QStringLiteral("big.jpg"), head, 16 * 1024 * 1024)), 256);
    ASSERT_TRUE(big);
    EXPECT_EQ(decode(*big).size(), QSize(200, 150));

    const QByteArray png = pngBytes(markedPicture(50, 50, blue, blue, 0));
    EXPECT_TRUE(
        imageFileThumbnail(files::File::open(largeFile(QStringLiteral("limit.png"), png, 15728640)), 256));
    EXPECT_FALSE(
        imageFileThumbnail(files::File::open(largeFile(QStringLiteral("over.png"), png, 15728641)), 256));

    EXPECT_FALSE(
        imageFileThumbnail(files::File::open(file(QStringLiteral("text.jpg"), "not a picture at all")), 256));
}

// A few bytes can declare a picture of hundreds of megabytes: an embedded preview that declares a
// side past 2048 pixels, and a whole picture past the decoder's pixel limit, are refused from
// their headers; anything within is decoded straight at the box.
TEST_F(Thumbnails, DeclaredSizesPastTheLimitsAreRefusedUnread) {
    const QByteArray tiny = jpegBytes(markedPicture(16, 16, red, red, 0));
    const QImage main = markedPicture(64, 48, blue, blue, 0);

    // The preview claims 5600 × 5600: refused, so the small main picture is the answer.
    const QByteArray bomb = photo(main, std::nullopt, declaringSize(tiny, 5600, 5600));
    const auto fromMain = imageFileThumbnail(files::File::open(file(QStringLiteral("bomb.jpg"), bomb)), 256);
    ASSERT_TRUE(fromMain);
    EXPECT_EQ(decode(*fromMain).size(), QSize(64, 48));

    // A preview that claims 2048 × 1536 is taken, decoded at the box.
    const QByteArray large = photo(main, std::nullopt, declaringSize(tiny, 2048, 1536));
    const auto fromPreview =
        imageFileThumbnail(files::File::open(file(QStringLiteral("large.jpg"), large)), 256);
    ASSERT_TRUE(fromPreview);
    EXPECT_EQ(decode(*fromPreview).size(), QSize(256, 192));

    // A whole picture that claims 20000 × 20000 (400 megapixels) is refused by both decoders.
    const QString huge = file(QStringLiteral("huge.jpg"), declaringSize(jpegBytes(main), 20000, 20000));
    try {
        _engineThumbnail(files::File::open(huge), 256);
        ADD_FAILURE() << "decoded";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Cannot decode the picture: %1: The picture is too large to "
                                 "preview (20000 × 20000 pixels)")
                      .arg(huge));
    }
    EXPECT_FALSE(imageFileThumbnail(files::File::open(huge), 256));
}

TEST_F(Thumbnails, CodecDecodesAtTheTargetSize) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize expected;
    };
    const Case cases[] = {
        {"wide.png", pngBytes(markedPicture(600, 300, blue, red, 10)), {256, 128}},
        {"tall.png", pngBytes(markedPicture(300, 600, blue, red, 10)), {128, 256}},
        {"small.png", pngBytes(markedPicture(200, 100, blue, red, 10)), {200, 100}},
        {"named-wrongly.gif", jpegBytes(markedPicture(1000, 500, blue, red, 10)), {256, 128}},
    };
    for (const Case& c : cases) {
        const auto bytes = _engineThumbnail(files::File::open(file(QString::fromUtf8(c.name), c.bytes)), 256);
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_EQ(decode(*bytes).size(), c.expected) << c.name;
        EXPECT_EQ(jpegQuality(*bytes), 82) << c.name;
    }
}

TEST_F(Thumbnails, CodecDropsAlphaAndHonoursOrientation) {
    QImage transparent(64, 64, QImage::Format_ARGB32);
    transparent.fill(qRgba(255, 0, 0, 0));
    const QImage fromPng = decode(
        *_engineThumbnail(files::File::open(file(QStringLiteral("clear.png"), pngBytes(transparent))), 256));
    EXPECT_TRUE(looksLike(fromPng.pixel(32, 32), QColor(255, 0, 0))); // not blended over white or black

    const QImage turned =
        decode(*_engineThumbnail(files::File::open(file(QStringLiteral("turned.jpg"),
                                                        photo(markedPicture(600, 300, blue, red, 60), 6))),
                                 256));
    EXPECT_EQ(turned.size(), QSize(128, 256));
    EXPECT_EQ(markedCorner(turned, red), topRight);
}

TEST_F(Thumbnails, CodecLimitsAndFailures) {
    const QByteArray png = pngBytes(markedPicture(50, 50, blue, blue, 0));
    EXPECT_TRUE(
        _engineThumbnail(files::File::open(largeFile(QStringLiteral("limit.png"), png, 62914560)), 256));
    EXPECT_FALSE(
        _engineThumbnail(files::File::open(largeFile(QStringLiteral("over.png"), png, 62914561)), 256));
    EXPECT_THROW(_engineThumbnail(files::File::open(file(QStringLiteral("junk.tif"), "II*\0garbage")), 256),
                 Error);
}

TEST_F(Thumbnails, MakeThumbnailTakesTheDesktopThumbnailFirst) {
    // The file's own pixels are blue; the desktop's cached thumbnail of it is green.
    const QString path =
        file(QStringLiteral("picture.png"), pngBytes(markedPicture(600, 300, blue, blue, 0)));
    const QByteArray uri = "file://" + QFile::encodeName(path);

    putFreedesktopThumbnail(cacheHome(), QStringLiteral("large"), uri,
                            markedPicture(256, 128, green, green, 0), QStringLiteral("12345"));
    const auto stale = await(makeThumbnail(shared(path), 200));
    ASSERT_TRUE(stale);
    EXPECT_TRUE(looksLike(decode(*stale).pixel(100, 50), blue));
    EXPECT_EQ(jpegQuality(*stale), 82);

    putFreedesktopThumbnail(cacheHome(), QStringLiteral("large"), uri,
                            markedPicture(256, 128, green, green, 0), mtimeText(path));
    const auto shell = await(makeThumbnail(shared(path), 200));
    ASSERT_TRUE(shell);
    EXPECT_EQ(decode(*shell).size(), QSize(200, 100));
    EXPECT_TRUE(looksLike(decode(*shell).pixel(100, 50), green));
    EXPECT_EQ(jpegQuality(*shell), 80);
}

TEST_F(Thumbnails, MakeThumbnailForFilesThatAreNotPictures) {
    const QString notes = file(QStringLiteral("notes.txt"), "hello");
    EXPECT_FALSE(await(makeThumbnail(shared(notes), 256)));
    // Only a file that is there can be opened.
    EXPECT_TRUE(await(failureOf(makeThumbnail(shared(missing(QStringLiteral("gone.txt"))), 256))).error);

    // A document the desktop has a thumbnail for.
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("normal"), "file://" + QFile::encodeName(notes),
                            markedPicture(96, 128, green, green, 0), mtimeText(notes));
    const auto bytes = await(makeThumbnail(shared(notes), 100));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decode(*bytes).size(), QSize(75, 100));
}

TEST_F(Thumbnails, MakeThumbnailFallsBackToThePortablePath) {
    // The codec cannot decode a photo whose picture data is damaged; its EXIF preview still serves.
    const QByteArray damaged =
        withSegments(jpegBytes(markedPicture(640, 480, blue, blue, 0)).left(200),
                     {exifSegment(ExifBlock{std::nullopt, jpegBytes(markedPicture(240, 180, red, red, 0))})});
    const auto fromPreview = await(makeThumbnail(shared(file(QStringLiteral("damaged.jpg"), damaged)), 256));
    ASSERT_TRUE(fromPreview);
    EXPECT_TRUE(looksLike(decode(*fromPreview).pixel(120, 90), red));
    EXPECT_EQ(jpegQuality(*fromPreview), 80);

    // A ".tif" nobody can decode has no preview, and no failure either.
    EXPECT_FALSE(await(makeThumbnail(shared(file(QStringLiteral("junk.tif"), "II*\0garbage")), 256)));

    // File-system failures propagate.
    const Failure failure = await(failureOf(makeThumbnail(shared(missing(QStringLiteral("gone.jpg"))), 256)));
    ASSERT_TRUE(failure.error);
    EXPECT_THROW(std::rethrow_exception(failure.error), FileSystemError);
}

TEST_F(Thumbnails, CodecTooSlowIsIgnored) {
    // With no time for the codec the portable path answers (quality 80, not 82); the codec's late
    // result arrives afterwards and is dropped.
    QImage noise(3000, 2000, QImage::Format_RGB32);
    quint32 seed = 1;
    for (int y = 0; y < noise.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = 0xFF000000u | (seed >> 8);
        }
    }
    const QString path = file(QStringLiteral("large.jpg"), jpegBytes(noise)); // slow to decode
    const auto bytes = await(makeThumbnail(shared(path), 256, Milliseconds(0)));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(jpegQuality(*bytes), 80);
    EXPECT_EQ(decode(*bytes).size(), QSize(256, 171));

    const auto onTime = await(makeThumbnail(shared(path), 256));
    ASSERT_TRUE(onTime);
    EXPECT_EQ(jpegQuality(*onTime), 82);
    spinFor(std::chrono::milliseconds(300));
}

} // namespace
