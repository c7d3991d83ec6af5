/*
 * Checks how a file's thumbnail is looked up in the freedesktop cache, where an entry is a PNG
 * named by the MD5 of the file's URI inside a folder per size level. The fixture points
 * XDG_CACHE_HOME at an empty temporary folder, and each test plants entries there before asking
 * for a thumbnail. An entry counts only if its stored modification time matches the file, and an
 * unusable one gives way to the next larger level. The variable belongs to the whole process, so
 * these tests cannot share it with others running at the same time.
 */
#include "preview/shell_thumbnail.h"
#include "support/image_fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// As previews ask: with the details of the file as it was opened.
std::optional<ShellThumbnail> thumbnailOf(const QString& path, int size) {
    // A file that is missing has no details; empty ones are passed instead, so that case also
    // reaches the lookup.
    return shellThumbnail(path, files::details(path, true).value_or(files::Details{}), size);
}

class FreedesktopThumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        saved_ = qgetenv("XDG_CACHE_HOME");
        // qgetenv returns an empty array both for an unset and for an empty variable, so the flag
        // is needed to restore the right one.
        hadSaved_ = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cacheHome().toUtf8());
        path_ = dir_.filePath(QStringLiteral("video.mkv"));
        writeFile(path_, "not really a video");
        // Nothing is percent-escaped here, so this matches the cache key only while the temporary
        // folder's path needs no escaping.
        uri_ = "file://" + QFile::encodeName(path_);
    }
    void TearDown() override {
        if (hadSaved_) {
            qputenv("XDG_CACHE_HOME", saved_);
        } else {
            qunsetenv("XDG_CACHE_HOME");
        }
    }
    QString cacheHome() const { return dir_.filePath(QStringLiteral("cache")); }
    static QImage solid(int w, int h, QColor colour) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    QTemporaryDir dir_;
    QByteArray saved_;
    bool hadSaved_ = false;
    QString path_;
    QByteArray uri_;
};

TEST_F(FreedesktopThumbnails, GivesRgbRowsWithoutPadding) {
    // 5 pixels of 3 bytes: QImage would pad each row to 16 bytes; the answer has none.
    QImage image(5, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            image.setPixel(x, y, qRgb(x * 50, y * 100, 7));
        }
    }
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("normal"), uri_, image, mtimeText(path_));
    // The 5-pixel image is accepted for a box of 100 because the level it is stored under decides
    // what it covers, not its own width. It also comes back unscaled.
    const auto thumbnail = thumbnailOf(path_, 100);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 5);
    EXPECT_EQ(thumbnail->height, 2);
    QByteArray expected;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            expected.append(char(x * 50)).append(char(y * 100)).append(char(7));
        }
    }
    EXPECT_EQ(thumbnail->rgb, expected);
}

TEST_F(FreedesktopThumbnails, TakesTheSmallestValidSizeThatCoversTheBox) {
    const QString mtime = mtimeText(path_);
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("normal"), uri_, solid(128, 72, Qt::red), mtime);
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("large"), uri_, solid(256, 144, Qt::green), mtime);
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("xx-large"), uri_, solid(1024, 576, Qt::blue), mtime);
    struct Case {
        int size;
        int width;
    };
    // Normal covers boxes up to 128, large up to 256 and xx-large up to 1024. The x-large level is
    // left empty, so a box of 300 has to skip it and take the 1024 image.
    const Case cases[] = {{64, 128}, {128, 128}, {129, 256}, {256, 256}, {300, 1024}, {1024, 1024}};
    for (const Case& c : cases) {
        const auto thumbnail = thumbnailOf(path_, c.size);
        ASSERT_TRUE(thumbnail) << c.size;
        EXPECT_EQ(thumbnail->width, c.width) << c.size;
    }
    EXPECT_FALSE(thumbnailOf(path_, 1025)); // nothing covers it; a smaller one is not stretched
}

TEST_F(FreedesktopThumbnails, RefusesStaleOrUnmarkedThumbnails) {
    struct Case {
        const char* name;
        QString mtime;
    };
    const qint64 seconds = mtimeText(path_).toLongLong();
    const Case cases[] = {
        {"one second older", QString::number(seconds - 1)},
        {"no Thumb::MTime", QString()},
        {"not a number", QStringLiteral("yesterday")},
        {"trailing text", QString::number(seconds) + QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        // The same URI and level give the same file name, so each case replaces the entry of the
        // one before and is judged alone.
        putFreedesktopThumbnail(cacheHome(), QStringLiteral("large"), uri_, solid(256, 144, Qt::green),
                                c.mtime);
        EXPECT_FALSE(thumbnailOf(path_, 200)) << c.name;
    }
    // A stale entry gives way to a valid larger one.
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("x-large"), uri_, solid(512, 288, Qt::blue),
                            mtimeText(path_));
    const auto thumbnail = thumbnailOf(path_, 200);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 512);
}

TEST_F(FreedesktopThumbnails, AbsentWithoutFileOrThumbnail) {
    EXPECT_FALSE(thumbnailOf(path_, 256));
    EXPECT_FALSE(thumbnailOf(dir_.filePath(QStringLiteral("missing.mkv")), 256));
    // Garbage where the PNG should be.
    const QString folder = cacheHome() + QStringLiteral("/thumbnails/large");
    // No entry has been planted in this test, so the level's folder does not exist yet.
    QDir().mkpath(folder);
    writeFile(folder + u'/' +
                  QString::fromLatin1(QCryptographicHash::hash(uri_, QCryptographicHash::Md5).toHex()) +
                  QStringLiteral(".png"),
              "not a png");
    EXPECT_FALSE(thumbnailOf(path_, 256));
}

// A chunk length of a gigabyte in a file of a few hundred bytes had libpng allocate the gigabyte
// first; damaged and cut-off entries are skipped before they are decoded.
TEST_F(FreedesktopThumbnails, SkipsDamagedEntriesForTheNextLevel) {
    const QString entry =
        cacheHome() + QStringLiteral("/thumbnails/normal/") +
        QString::fromLatin1(QCryptographicHash::hash(uri_, QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("normal"), uri_, solid(128, 72, Qt::red),
                            mtimeText(path_));
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("large"), uri_, solid(256, 144, Qt::blue),
                            mtimeText(path_));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const qsizetype text = whole.indexOf("tEXt");
    // The four bytes before a PNG chunk's type are its big-endian length. The check makes sure the
    // type was found and that those bytes exist before they are overwritten.
    ASSERT_GT(text, 4);

    QByteArray hugeChunk = whole;
    hugeChunk.replace(text - 4, 4, QByteArray("\x40\x00\x00\x00", 4));
    // IEND has no data: 4 bytes of length, 4 of type and 4 of checksum make the 12 removed, so the
    // file still ends on a chunk boundary.
    const QByteArray cutOff = whole.left(whole.size() - 12); // no IEND
    for (const QByteArray& damaged : {hugeChunk, cutOff}) {
        writeFile(entry, damaged);
        // A whole normal entry would answer a box of 100 with width 128, so 256 shows that the
        // damaged one was passed over.
        const auto thumbnail = thumbnailOf(path_, 100);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, 256) << "the large level's entry";
    }
}

TEST_F(FreedesktopThumbnails, FindsNamesThatNeedEscapingInTheUri) {
    // The cache is keyed by the URI exactly as GLib writes it.
    const QString sub = dir_.filePath(QStringLiteral("Ferien 2024; #1 [ä]"));
    QDir().mkpath(sub);
    const QString path = sub + QStringLiteral("/Strand & Meer (1)+.jpg");
    writeFile(path, "x");
    // Space, semicolon, hash and brackets are escaped, and ä becomes its two UTF-8 bytes C3 A4,
    // while &, parentheses and + stay as they are. Any difference changes the MD5 and the entry is
    // not found.
    const QByteArray uri = "file://" + QFile::encodeName(dir_.path()) +
                           "/Ferien%202024%3B%20%231%20%5B%C3%A4%5D/Strand%20&%20Meer%20(1)+.jpg";
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("normal"), uri, solid(128, 96, Qt::red),
                            mtimeText(path));
    const auto thumbnail = thumbnailOf(path, 128);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->height, 96);
}

TEST_F(FreedesktopThumbnails, TransparencyShowsWhite) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 255, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    putFreedesktopThumbnail(cacheHome(), QStringLiteral("normal"), uri_, image, mtimeText(path_));
    const auto thumbnail = thumbnailOf(path_, 128);
    ASSERT_TRUE(thumbnail);
    // The opaque blue pixel stays 00 00 FF. The other has alpha 0, so its black adds nothing and
    // the white behind it shows in full.
    EXPECT_EQ(thumbnail->rgb, QByteArray("\x00\x00\xFF\xFF\xFF\xFF", 6));
}

} // namespace
