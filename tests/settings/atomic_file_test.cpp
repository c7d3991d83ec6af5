/*
 * Exercises replacing a file by way of a temporary neighbour, and the naming of that neighbour.
 * Several threads write one path, each with content that identifies its writer, so a mixed or cut
 * result can be told from a whole one.
 */
#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quillbox;

namespace {

// Writers of one file at once (two programs registering autostart, say) each write a temporary
// file of their own: none fails, and the file ends whole as one of them wrote it.
TEST(WriteFileAtomic, WritersOfOneFileAtOnceEachUseTheirOwnTemporaryFile) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("quillbox.desktop"));
    constexpr int writers = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Length and letter both follow from the writer: writer 2 stores 4098 times 'c'.
            // Reading back a first byte of 'c' therefore fixes what the whole file must be.
            const QByteArray content(4096 + w, static_cast<char>('a' + w));
            for (int i = 0; i < 30; ++i) {
                try {
                    writeFileAtomic(path, content);
                } catch (const std::exception&) {
                    // An exception that left the thread's function would end the whole test
                    // program, so it is counted here and judged after the join.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    ASSERT_FALSE(written.isEmpty());
    const int writer = written.front() - 'a';
    EXPECT_EQ(written, QByteArray(4096 + writer, written.front()));
    // After 180 writes no temporary file may remain beside the result.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files), QStringList{QStringLiteral("quillbox.desktop")});
}

TEST(TemporaryPathFor, IsTheFileNameWithARandomPartAndTmp) {
    const QString first = temporaryPathFor(QStringLiteral("/x/settings.json"));
    EXPECT_TRUE(first.startsWith(QStringLiteral("/x/settings.json."))) << first.toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral(".tmp")));
    // Just the length is compared: the random part takes six characters.
    EXPECT_EQ(first.size(), QStringLiteral("/x/settings.json.abcdef.tmp").size());
    EXPECT_NE(first, temporaryPathFor(QStringLiteral("/x/settings.json")));
}

} // namespace
