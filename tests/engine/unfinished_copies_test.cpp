#include "engine/unfinished_copies.h"

#include "files/sandbox.h"
#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::readFile;
using quillbox::test::writeFile;

namespace {

class UnfinishedCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = QFileInfo(tmp.path()).canonicalFilePath();
        root = base + QStringLiteral("/share");
        unplugged = base + QStringLiteral("/usb");
        QDir().mkpath(root);
    }
    QString at(const char* relative) const { return root + QLatin1Char('/') + QString::fromUtf8(relative); }

    QTemporaryDir tmp;
    QString base, root, unplugged;
};

// What a killed program left, entry by entry: half-made copies go, complete targets and whole files
// stay, and each entry found is told of once.
TEST_F(UnfinishedCopiesTest, HalfMadeCopiesGoAndCompleteOnesStay) {
    const QString journalFile = base + QStringLiteral("/state/copies.jsonl");
    {
        CopyJournal earlier(journalFile);
        // A folder copy cut short: the target is half made.
        writeFile(at("copy/done.txt"), "done");
        writeFile(at("copy/") + CopyJournal::partName(QStringLiteral("c1")), "half");
        earlier.begin(QStringLiteral("c1"), false, true, at("src"), at("copy"));
        // A file move cut short while it copied: the part goes, the source stays.
        writeFile(at("src.txt"), "source");
        writeFile(at("moved/") + CopyJournal::partName(QStringLiteral("m1")), "hal");
        earlier.begin(QStringLiteral("m1"), true, false, at("src.txt"), at("moved/src.txt"));
        // A folder move cut short while it deleted its source: the target is complete.
        writeFile(at("there/a.txt"), "a");
        earlier.begin(QStringLiteral("m2"), true, true, at("here"), at("there"));
        earlier.deleting(QStringLiteral("m2"));
        // Into a shared folder that is unplugged now, and into a folder no longer shared.
        earlier.begin(QStringLiteral("u1"), false, true, at("x"), unplugged + QStringLiteral("/x"));
        earlier.begin(QStringLiteral("o1"), true, true, at("y"), base + QStringLiteral("/elsewhere/y"));
    }
    CopyJournal journal(journalFile);
    const Sandbox sandbox(QStringList{root, unplugged});
    const std::vector<ActivityRecord> records = cleanUnfinishedCopies(journal, sandbox);

    EXPECT_FALSE(QFileInfo::exists(at("copy")));
    EXPECT_EQ(readFile(at("src.txt")), "source");
    EXPECT_EQ(QDir(at("moved")).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(readFile(at("there/a.txt")), "a");

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, QStringLiteral("copy"));
    EXPECT_EQ(records[0].path, at("src"));
    EXPECT_EQ(records[0].target, at("copy"));
    EXPECT_EQ(records[0].outcome, ActivityRecord::Outcome::failed);
    EXPECT_TRUE(records[0].message.contains(QStringLiteral("the part copied so far was removed")));
    EXPECT_EQ(records[1].kind, QStringLiteral("move"));
    EXPECT_TRUE(records[1].message.contains(QStringLiteral("nothing was moved")));
    EXPECT_EQ(records[2].kind, QStringLiteral("move"));
    EXPECT_TRUE(records[2].message.contains(QStringLiteral("everything is at the new place")));

    // Only the unplugged folder's entry waits for a later start; once it is back it is dealt with.
    const std::vector<CopyJournal::Entry> left = CopyJournal(journalFile).unfinished();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, QStringLiteral("u1"));
    writeFile(unplugged + QStringLiteral("/x/part.txt"), "half");
    CopyJournal later(journalFile);
    EXPECT_EQ(cleanUnfinishedCopies(later, sandbox).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(unplugged + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(journalFile));
}

} // namespace
