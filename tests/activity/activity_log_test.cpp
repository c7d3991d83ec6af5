#include "activity/activity_log.h"

#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quillbox;

namespace {

ActivityRecord numbered(int n) {
    ActivityRecord record = ActivityRecord::now(QStringLiteral("mkdir"));
    record.path = QStringLiteral("/home/u/Docs/folder %1").arg(n, 2, 10, QLatin1Char('0'));
    return record;
}

QStringList pathsOf(const std::vector<ActivityRecord>& records) {
    QStringList paths;
    for (const ActivityRecord& record : records) {
        paths.append(record.path);
    }
    return paths;
}

void appendRaw(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::Append));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

class ActivityLogTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString dir() const { return temp.filePath(QStringLiteral("state/quillbox")); }
};

TEST_F(ActivityLogTest, KeepsEveryFieldInAPrivateFile) {
    ActivityLog log(dir());
    ActivityRecord full = ActivityRecord::now(QStringLiteral("transfer_receive"));
    full.local = true;
    full.outcome = ActivityRecord::Outcome::failed;
    full.path = QStringLiteral("/home/u/Docs/ä.txt");
    full.target = QStringLiteral("/home/u/Docs/b.txt");
    full.message = QStringLiteral("Disk full");
    full.bytes = 5'000'000'000;
    full.previews = 3;
    full.items = 0;
    full.trashedAs = QStringLiteral("/home/u/Docs/.quillbox-trash/1-ä.txt");
    const ActivityRecord bare = ActivityRecord::now(QStringLiteral("scan"));
    log.append(full);
    log.append(bare);

    const std::vector<ActivityRecord> read = readActivity(log);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].toJson(), full.toJson());
    EXPECT_EQ(read[0].at, full.at);
    EXPECT_EQ(read[1].toJson(), bare.toJson());
    EXPECT_FALSE(read[1].bytes.has_value());
    EXPECT_NE(read[0].id, read[1].id);
}

TEST_F(ActivityLogTest, RotatesAtTheCapKeepingOneOldFile) {
    const qsizetype line = numbered(0).toJson().dump().size() + 1;
    ActivityLog log(dir(), line * 10);
    for (int n = 0; n < 25; ++n) {
        log.append(numbered(n));
    }
    EXPECT_LE(QFileInfo(log.file()).size(), line * 10);
    EXPECT_TRUE(QFileInfo::exists(log.oldFile()));
    EXPECT_FALSE(QFileInfo::exists(log.oldFile() + QStringLiteral(".1")));
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files).size(), 2);
    // The newest records stay, in order: the old file's ten and the current file's five.
    QStringList expected;
    for (int n = 10; n < 25; ++n) {
        expected.append(numbered(n).path);
    }
    const QStringList kept = pathsOf(readActivity(log));
    EXPECT_EQ(kept, expected);
}

// A power loss can leave a line half written: it is skipped, as is a damaged line in the middle,
// and the next record is written on a line of its own.
TEST_F(ActivityLogTest, SkipsTornAndDamagedLines) {
    ActivityLog log(dir());
    log.append(numbered(1));
    appendRaw(log.file(), "not json at all\n{\"id\":\"x\",\"kind\":\"mkdir\"}\n[1,2]\n");
    log.append(numbered(2));
    appendRaw(log.file(), R"({"id":"abc","time":"2026-01-01T00:00:00Z","kind":"del)");
    EXPECT_EQ(pathsOf(readActivity(log)), (QStringList{numbered(1).path, numbered(2).path}));

    log.append(numbered(3));
    EXPECT_EQ(pathsOf(readActivity(log)),
              (QStringList{numbered(1).path, numbered(2).path, numbered(3).path}));
}

TEST_F(ActivityLogTest, ReaderFollowsAppendsAndRotations) {
    const qsizetype line = numbered(0).toJson().dump().size() + 1;
    ActivityLog log(dir(), line * 3);
    ActivityReader reader(log);
    EXPECT_TRUE(reader.readAll().empty()); // no file yet

    QStringList seen;
    QStringList written;
    for (int n = 0; n < 10; ++n) {
        // Two at a time, so that a rotation falls between two reads now and then.
        for (int k = 0; k < 2; ++k) {
            const ActivityRecord record = numbered(n * 2 + k);
            log.append(record);
            written.append(record.path);
        }
        seen += pathsOf(reader.readNew());
    }
    EXPECT_EQ(seen, written);

    // A line still being written is left until it is whole.
    const QByteArray whole = QByteArray::fromStdString(numbered(99).toJson().dump()) + '\n';
    appendRaw(log.file(), whole.left(10));
    EXPECT_TRUE(reader.readNew().empty());
    appendRaw(log.file(), whole.mid(10));
    EXPECT_EQ(pathsOf(reader.readNew()), QStringList{numbered(99).path});
}

// Two writers at once (the window and the background program): every line of both files is a
// whole record. (A writer that looks at the end of the file while another one's write is under
// way may end a line that was not torn: that leaves an empty line, which readers skip.)
TEST_F(ActivityLogTest, WritersAtOnceNeverMixTheirLines) {
    constexpr int perWriter = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([this] {
            ActivityLog log(dir(), 16 * 1024);
            for (int n = 0; n < perWriter; ++n) {
                log.append(numbered(n));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const ActivityLog log(dir());
    for (const QString& name : {log.oldFile(), log.file()}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qsizetype lines = bytes.count('\n') - bytes.count("\n\n");
        EXPECT_EQ(lines, static_cast<qsizetype>(parseActivityLines(bytes, nullptr).size()))
            << name.toStdString();
    }
}

} // namespace
