#include "activity/program_log.h"

#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quillbox;

namespace {

class ProgramLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    QString folder() const { return temp.filePath(QStringLiteral("state/quillbox")); }

    QTemporaryDir temp;
};

TEST_F(ProgramLogTest, GivesTheLastLinesOldestFirstInAPrivateFile) {
    EXPECT_TRUE(recentProgramLog(folder(), 10).isEmpty()) << "no log yet";
    ProgramLog log(folder());
    for (const char* line : {"one", "two\nforged line", "three"}) {
        log.append(QString::fromUtf8(line));
    }
    EXPECT_EQ(recentProgramLog(folder(), 10), (QStringList{"one", "two forged line", "three"}));
    EXPECT_EQ(recentProgramLog(folder(), 2), (QStringList{"two forged line", "three"}));
    EXPECT_EQ(QFileInfo(log.file()).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(folder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
}

TEST_F(ProgramLogTest, AFullLogIsRotatedAndNeverTakesMoreThanTwiceItsCap) {
    constexpr qint64 cap = 1000;
    ProgramLog log(folder(), cap);
    const QString line(99, QLatin1Char('x')); // 100 bytes with its line end
    for (int i = 0; i < 35; ++i) {
        log.append(line.left(95) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    EXPECT_LE(QFileInfo(log.file()).size(), cap);
    EXPECT_LE(QFileInfo(log.oldFile()).size(), cap);
    EXPECT_FALSE(QFileInfo::exists(log.oldFile() + QStringLiteral(".1")));
    const QStringList kept = recentProgramLog(folder(), 1000);
    ASSERT_EQ(kept.size(), 15) << "the current file and the one before it";
    EXPECT_TRUE(kept.first().endsWith(QStringLiteral("0020")));
    EXPECT_TRUE(kept.last().endsWith(QStringLiteral("0034")));
}

TEST_F(ProgramLogTest, LinesFromManyThreadsStayWholeAcrossRotations) {
    ProgramLog log(folder(), 4096);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([&log, writer] {
            for (int i = 0; i < 300; ++i) {
                log.append(QStringLiteral("writer %1 line %2 ").arg(writer).arg(i) +
                           QString(40, QLatin1Char('.')));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const QStringList kept = recentProgramLog(folder(), 100000);
    ASSERT_FALSE(kept.isEmpty());
    const QRegularExpression whole(QStringLiteral("^writer [0-3] line [0-9]+ \\.{40}$"));
    for (const QString& line : kept) {
        EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    }
}

} // namespace
