/*
 * Checks a disk cache that stores one file per source picture and box size, under a name hashed
 * from the source's path, length, modification time and the size. A put writes either preview
 * bytes or an empty marker for a source without a preview; a get finds them again and renews the
 * entry's modification time. That time serves as the last use, and trimming deletes the oldest
 * entries first once the total exceeds the budget. The tests control age by setting file times
 * directly, and each works in its own temporary folder.
 */
#include "preview/thumbnail_cache.h"
#include "support/image_fixtures.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class ThumbnailCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString cacheDir() const { return dir_.filePath(QStringLiteral("cache/Pellomar/thumbnails")); }
    QString source(const QString& name, const QByteArray& bytes = "picture") {
        const QString path = dir_.filePath(name);
        writeFile(path, bytes);
        // A fixed time keeps the key predictable, and its 123 milliseconds show whether the
        // fraction of a second is part of it.
        setModified(path, QDateTime::fromMSecsSinceEpoch(1700000000123));
        return path;
    }
    // Returns nothing because ASSERT macros need a void function. The file is opened for reading
    // and writing since write-only would empty it, and setFileTime needs an open file.
    static void setModified(const QString& path, const QDateTime& time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    QStringList entries() const {
        // Hidden files are listed too, so a leftover temporary file would show up. The order is by
        // name, which is why expected names are sorted before comparing.
        return QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A cache entry of `bytes` bytes last used `minutesAgo` minutes ago.
    QString entry(const QString& name, int bytes, int minutesAgo) {
        QDir().mkpath(cacheDir());
        const QString path = cacheDir() + u'/' + name;
        writeFile(path, QByteArray(bytes, 'x'));
        setModified(path, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
        return path;
    }

    QTemporaryDir dir_;
};

TEST_F(ThumbnailCacheTest, KeyIsSha1OfPathLengthTimeAndSize) {
    const QString path = source(QStringLiteral("a.jpg"), "12345");
    // The parts are joined by NUL bytes: 1 + 1 + 1 + 13 + 1 + 3 = 20 bytes follow the path. The
    // literal is split after each \0 because a digit right behind it would be read as part of an
    // octal escape.
    const QByteArray text = path.toUtf8() + QByteArray("\0"
                                                       "5\0"
                                                       "1700000000123\0"
                                                       "256",
                                                       20);
    EXPECT_EQ(ThumbnailCache::key(path, 256),
              QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex()));
    EXPECT_EQ(ThumbnailCache::key(dir_.path(), 256), std::nullopt);
    EXPECT_EQ(ThumbnailCache::key(dir_.filePath(QStringLiteral("missing.jpg")), 256), std::nullopt);
}

TEST_F(ThumbnailCacheTest, PreviewMarkerAndMiss) {
    ThumbnailCache cache(cacheDir());
    const QString photo = source(QStringLiteral("photo.jpg"));
    const QString notes = source(QStringLiteral("notes.txt"));

    EXPECT_FALSE(cache.get(photo, 256).hit);
    EXPECT_FALSE(QFileInfo::exists(cacheDir())); // made by the first put only

    cache.put(photo, 256, QByteArray("jpeg bytes"));
    cache.put(notes, 256, std::nullopt);
    const auto preview = cache.get(photo, 256);
    EXPECT_TRUE(preview.hit);
    EXPECT_EQ(preview.bytes, QByteArray("jpeg bytes"));
    const auto marker = cache.get(notes, 256);
    EXPECT_TRUE(marker.hit);
    // A hit without bytes means the source is known to have no preview, which a caller must tell
    // apart from a miss.
    EXPECT_EQ(marker.bytes, std::nullopt);

    const QString photoKey = *ThumbnailCache::key(photo, 256);
    const QString notesKey = *ThumbnailCache::key(notes, 256);
    QStringList expected{photoKey + QStringLiteral(".jpg"), notesKey + QStringLiteral(".none")};
    expected.sort();
    EXPECT_EQ(entries(), expected); // no ".tmp" left behind
    EXPECT_EQ(QFileInfo(cacheDir() + u'/' + notesKey + QStringLiteral(".none")).size(), 0);

    // A preview next to a marker wins; a new preview replaces the old one.
    cache.put(photo, 256, std::nullopt);
    cache.put(photo, 256, QByteArray("newer"));
    EXPECT_EQ(cache.get(photo, 256).bytes, QByteArray("newer"));
}

TEST_F(ThumbnailCacheTest, ChangedFileOrOtherSizeMisses) {
    ThumbnailCache cache(cacheDir());
    const QString path = source(QStringLiteral("photo.jpg"), "1234");
    cache.put(path, 256, QByteArray("jpeg"));

    EXPECT_FALSE(cache.get(path, 128).hit);
    // The path is hashed as written, so another spelling of the same file has its own entry.
    EXPECT_FALSE(cache.get(dir_.path() + QStringLiteral("/./photo.jpg"), 256).hit); // another path text

    setModified(path, QDateTime::fromMSecsSinceEpoch(1700000000124)); // one millisecond later
    EXPECT_FALSE(cache.get(path, 256).hit);
    // Putting the old time back finds the entry again: a changed source merely leads to another
    // key, and the old entry stays until it is trimmed.
    setModified(path, QDateTime::fromMSecsSinceEpoch(1700000000123));
    EXPECT_TRUE(cache.get(path, 256).hit);

    writeFile(path, "12345"); // saved again: another length and time
    EXPECT_FALSE(cache.get(path, 256).hit);
}

TEST_F(ThumbnailCacheTest, FoldersAreNeverCached) {
    ThumbnailCache cache(cacheDir());
    cache.put(dir_.path(), 256, QByteArray("jpeg"));
    cache.put(dir_.path(), 256, std::nullopt);
    // A folder has no key, so neither kind of put gets as far as creating the cache folder.
    EXPECT_FALSE(QFileInfo::exists(cacheDir()));
    EXPECT_FALSE(cache.get(dir_.path(), 256).hit);
}

TEST_F(ThumbnailCacheTest, GetRefreshesTheLastUse) {
    ThumbnailCache cache(cacheDir());
    const QString path = source(QStringLiteral("photo.jpg"));
    cache.put(path, 256, QByteArray("jpeg"));
    const QString file = cacheDir() + u'/' + *ThumbnailCache::key(path, 256) + QStringLiteral(".jpg");
    setModified(file, QDateTime::currentDateTimeUtc().addDays(-30));

    // One second of slack allows for file systems that store times more coarsely than the clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_TRUE(cache.get(path, 256).hit);
    EXPECT_GE(QFileInfo(file).lastModified(), before);
}

TEST_F(ThumbnailCacheTest, TrimsLeastRecentlyUsedDownToFourFifths) {
    // Budget 1000, low water 800: 1100 bytes in eleven 100-byte entries, plus a subfolder that is
    // not an entry.
    ThumbnailCache cache(cacheDir(), 1000);
    QStringList oldestFirst;
    for (int i = 0; i < 11; ++i) {
        const char* ending = i == 2 ? ".tmp" : ".jpg";
        oldestFirst << entry(QStringLiteral("entry%1").arg(i, 2, 10, QChar(u'0')) + QLatin1String(ending),
                             100, 100 - i);
    }
    const QString marker = entry(QStringLiteral("old.none"), 0, 500);
    QDir().mkpath(cacheDir() + QStringLiteral("/folder"));

    // The marker is oldest and goes first but frees nothing. Entries 0, 1 and 2 follow, taking
    // 1100 down to 800, where trimming stops. Entry 2 ends in .tmp to show that leftover temporary
    // files count and are deleted like the rest.
    cache.trim();
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(QFileInfo::exists(oldestFirst[i]), i >= 3) << i;
    }
    EXPECT_FALSE(QFileInfo::exists(marker)); // among the oldest while still over 800
    EXPECT_TRUE(QFileInfo::exists(cacheDir() + QStringLiteral("/folder")));

    // Exactly at the budget nothing goes.
    entry(QStringLiteral("extra1.jpg"), 100, 1);
    entry(QStringLiteral("extra2.jpg"), 100, 1);
    // The eight surviving entries and these two add up to 800 + 200 = 1000, which is not over the
    // budget.
    const QStringList atBudget = entries();
    cache.trim();
    EXPECT_EQ(entries(), atBudget);
}

TEST_F(ThumbnailCacheTest, EntryReadAMomentAgoSurvives) {
    ThumbnailCache cache(cacheDir(), 1000);
    const QString photo = source(QStringLiteral("photo.jpg"));
    cache.put(photo, 256, QByteArray(400, 'p'));
    const QString photoEntry = cacheDir() + u'/' + *ThumbnailCache::key(photo, 256) + QStringLiteral(".jpg");
    setModified(photoEntry, QDateTime::currentDateTimeUtc().addDays(-10));
    const QString older = entry(QStringLiteral("older.jpg"), 400, 60 * 24 * 5);
    const QString newer = entry(QStringLiteral("newer.jpg"), 400, 60);

    // Three entries of 400 bytes exceed the budget by 200, and removing one reaches 800. Without
    // this get the photo, ten days old, would be the one to go; with it the five-day-old entry is.
    ASSERT_TRUE(cache.get(photo, 256).hit); // now the most recently used
    cache.trim();
    EXPECT_TRUE(QFileInfo::exists(photoEntry));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(newer));
}

TEST_F(ThumbnailCacheTest, EveryFiftiethSuccessfulPutTrims) {
    ThumbnailCache cache(cacheDir(), 1000);
    const QString photo = source(QStringLiteral("photo.jpg"));
    // This entry alone is twice the budget and older than the ones put later, so its disappearance
    // shows that a trim has run.
    const QString stale = entry(QStringLiteral("stale.jpg"), 2000, 60);

    for (int i = 0; i < 48; ++i) {
        cache.put(photo, 64 + i, QByteArray("x"));
    }
    // Puts that cannot write do not count: the cache folder is replaced by a file.
    const QString parked = dir_.filePath(QStringLiteral("parked"));
    ASSERT_TRUE(QDir().rename(cacheDir(), parked));
    writeFile(cacheDir(), "in the way");
    for (int i = 0; i < 5; ++i) {
        cache.put(photo, 500 + i, QByteArray("x"));
    }
    // The file in the way has to go first, because a rename does not replace an existing target.
    ASSERT_TRUE(QFile::remove(cacheDir()));
    ASSERT_TRUE(QDir().rename(parked, cacheDir()));

    cache.put(photo, 200, QByteArray("x")); // the 49th
    EXPECT_TRUE(QFileInfo::exists(stale));
    cache.put(photo, 201, QByteArray("x")); // the 50th
    EXPECT_FALSE(QFileInfo::exists(stale));

    // The count starts again after a trim.
    const QString again = entry(QStringLiteral("again.jpg"), 2000, 60);
    // Markers count as puts too: these 49 bring no trim, and the next one does.
    for (int i = 0; i < 49; ++i) {
        cache.put(photo, 300 + i, std::nullopt);
    }
    EXPECT_TRUE(QFileInfo::exists(again));
    cache.put(photo, 400, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(again));
}

TEST_F(ThumbnailCacheTest, UnwritableFolderGivesUpQuietly) {
    // A plain file takes the place of the cache folder's parent, so the folder cannot be created
    // and the puts have nowhere to write.
    writeFile(dir_.filePath(QStringLiteral("cache")), "a file where the folder should be");
    ThumbnailCache cache(cacheDir());
    const QString photo = source(QStringLiteral("photo.jpg"));
    cache.put(photo, 256, QByteArray("jpeg"));
    cache.put(photo, 256, std::nullopt);
    EXPECT_FALSE(cache.get(photo, 256).hit);
}

TEST_F(ThumbnailCacheTest, DefaultBudget) {
    const ThumbnailCache cache(cacheDir());
    // The budget is 150 MiB, and four fifths of it make the low water mark of 120 MiB.
    EXPECT_EQ(cache.maxBytes(), 157286400);
    EXPECT_EQ(cache.lowWaterBytes(), 125829120);
}

} // namespace
