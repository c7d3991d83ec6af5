#include "trash/recycle_bin.h"

#include "files/file_system.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quillbox;
using namespace std::chrono;
using quillbox::test::await;

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

void appendLittleEndian(QByteArray& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void appendUnits(QByteArray& bytes, const QString& text) {
    for (const QChar c : text) {
        appendLittleEndian(bytes, c.unicode(), 2);
    }
}

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
std::int64_t fileTime(UtcMicroseconds time) {
    return (time.time_since_epoch().count() + 11644473600LL * 1000000) * 10;
}

QByteArray header(std::int64_t version, std::int64_t ticks) {
    QByteArray bytes;
    appendLittleEndian(bytes, static_cast<std::uint64_t>(version), 8);
    appendLittleEndian(bytes, 1234, 8); // the item's size, which is not read
    appendLittleEndian(bytes, static_cast<std::uint64_t>(ticks), 8);
    return bytes;
}

// A version 1 record: the path in a field of 260 units, zero-padded.
QByteArray version1(const QString& path, std::int64_t ticks) {
    QByteArray bytes = header(1, ticks);
    appendUnits(bytes, path);
    bytes.append(QByteArray(24 + 520 - bytes.size(), '\0'));
    return bytes;
}

// A version 2 record: the unit count (ending zero included), then the path and its zero.
QByteArray version2(const QString& path, std::int64_t ticks) {
    QByteArray bytes = header(2, ticks);
    appendLittleEndian(bytes, static_cast<std::uint64_t>(path.size() + 1), 4);
    appendUnits(bytes, path);
    appendLittleEndian(bytes, 0, 2);
    return bytes;
}

const UtcMicroseconds someTime = sys_days{2024y / 3 / 5} + 6h + 7min + 8s;

TEST(ParseRecycleInfo, ReadsBothVersions) {
    const QString info = q("/bin/S-1-5-21/$IAB12CD.txt");
    const QString original = q("C:\\Users\\me\\Docs\\report é.txt");
    for (const QByteArray& bytes :
         {version1(original, fileTime(someTime)), version2(original, fileTime(someTime))}) {
        const std::optional<RecycledItem> item = parseRecycleInfo(info, bytes);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->originalPath, original);
        EXPECT_EQ(item->deletedAt, someTime);
        EXPECT_EQ(item->infoPath, info);
        EXPECT_EQ(item->dataPath, q("/bin/S-1-5-21/$RAB12CD.txt"));
    }
}

// A path whose first unit reads as a byte order mark (U+FEFF, U+FFFE) is a name like any other:
// it is kept unit for unit, neither dropped nor taken as a sign to swap the bytes.
TEST(ParseRecycleInfo, KeepsLeadingByteOrderMarks) {
    for (const char16_t first : {u'\uFEFF', u'\uFFFE'}) {
        const QString original = QString(QChar(first)) + q("C:\\a");
        const std::optional<RecycledItem> item = parseRecycleInfo(q("/bin/$I1"), version2(original, 0));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->originalPath, original);
    }
}

// The record's bytes are read by win32::parseRecycleRecord (tests/win32/recycle_records_test.cpp);
// here: what the file's name and the bytes together make.
TEST(ParseRecycleInfo, UnusableRecordsAndNames) {
    const struct {
        const char* name;
        QString infoPath;
        QByteArray bytes;
    } cases[] = {
        {"27 bytes", q("/bin/$I1"), version2(q("C:\\a"), 0).left(27)},
        {"version 3", q("/bin/$I1"),
         [] {
             QByteArray bytes = version2(q("C:\\a"), 0);
             bytes[0] = 3;
             return bytes;
         }()},
        {"a data file's name", q("/bin/$R1"), version2(q("C:\\a"), 0)},
        {"a name without the dollar", q("/bin/I1"), version2(q("C:\\a"), 0)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseRecycleInfo(c.infoPath, c.bytes)) << c.name;
    }
    const std::optional<RecycledItem> item = parseRecycleInfo(q("/bin/$I1"), version2(q("C:\\a"), -15));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->deletedAt, UtcMicroseconds(sys_days{1601y / 1 / 1}) - 1us);
}

// Two Recycle Bin folders of one drive, as the tests build them.
class FindRecycled : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        mine = tmp.path() + q("/S-1-5-21-1001");
        older = tmp.path() + q("/S-1-5-21-1002");
        QDir().mkpath(mine);
        QDir().mkpath(older);
    }

    // A record and, unless told otherwise, its "$R" item.
    void recycle(const QString& folder, const QString& id, const QString& original, UtcMicroseconds when,
                 bool withItem = true) {
        write(folder + q("/$I") + id, version2(original, fileTime(when)));
        if (withItem) {
            write(folder + q("/$R") + id, "data of " + id.toUtf8());
        }
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::optional<QString> found(const QString& path) {
        const std::optional<RecycledItem> item = await(findRecycled({mine, older}, path));
        return item ? std::optional<QString>(QFileInfo(item->infoPath).fileName()) : std::nullopt;
    }

    QTemporaryDir tmp;
    QString mine, older;
};

TEST_F(FindRecycled, TakesTheNewestDeletionWhoseItemIsStillThere) {
    const QString path = q("C:\\Users\\me\\Docs\\a.txt");
    recycle(mine, q("AAA.txt"), path, someTime);
    recycle(older, q("BBB.txt"), q("c:/users/ME/docs/./sub/../a.txt"), someTime + 1s); // same path
    recycle(mine, q("CCC.txt"), path, someTime + 2s, false);                           // bin emptied
    recycle(mine, q("DDD.txt"), q("C:\\Users\\me\\Docs\\b.txt"), someTime + 3s);       // another path
    write(mine + q("/$IEEE.txt"), "garbage");
    write(mine + q("/$REEE.txt"), "x");
    QDir().mkpath(mine + q("/$IFFF")); // a folder is no record

    EXPECT_EQ(found(path), q("$IBBB.txt"));
    EXPECT_EQ(found(q("C:\\USERS\\ME\\DOCS\\A.TXT")), q("$IBBB.txt"));
    EXPECT_EQ(found(q("C:\\Users\\me\\Docs\\c.txt")), std::nullopt);

    // The emptied one comes back into view with its item; a deleted folder counts as an item.
    QDir().mkpath(mine + q("/$RCCC.txt"));
    EXPECT_EQ(found(path), q("$ICCC.txt"));

    const std::optional<RecycledItem> item = await(findRecycled({mine, older}, path));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->dataPath, mine + q("/$RCCC.txt"));
    EXPECT_EQ(item->originalPath, path);
}

TEST_F(FindRecycled, EqualTimesKeepTheFirstFoundAndMissingFoldersAreSkipped) {
    const QString path = q("D:\\x");
    recycle(older, q("222"), path, someTime);
    recycle(mine, q("111"), path, someTime);
    const std::optional<RecycledItem> item =
        await(findRecycled({tmp.path() + q("/gone"), older, mine, older + q("/$R222")}, path));
    ASSERT_TRUE(item);
    EXPECT_EQ(QFileInfo(item->infoPath).fileName(), q("$I222"));
    EXPECT_FALSE(await(findRecycled({}, path)));
}

TEST(RecycleBinFolders, ListsTheUsersBinsThatCanBeRead) {
    QTemporaryDir drive;
    ASSERT_TRUE(drive.isValid());
    EXPECT_EQ(recycleBinFolders(drive.path()), QStringList());

    const QString bin = drive.path() + q("/$Recycle.Bin");
    QDir().mkpath(bin + q("/S-1-5-21-1001"));
    QDir().mkpath(bin + q("/S-1-5-21-1002/$RX"));
    QFile(bin + q("/desktop.ini")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(bin + q("/S-1-5-21-1001"), bin + q("/link")));
    QStringList expected{bin + q("/S-1-5-21-1001"), bin + q("/S-1-5-21-1002")};

    // Another user's bin cannot be listed (only without root's rights can this be shown).
    if (::geteuid() != 0) {
        QDir().mkpath(bin + q("/S-1-5-21-1003"));
        QFile::setPermissions(bin + q("/S-1-5-21-1003"), QFileDevice::Permissions());
    }
    QStringList folders = recycleBinFolders(drive.path());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, expected);
    QFile::setPermissions(bin + q("/S-1-5-21-1003"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
