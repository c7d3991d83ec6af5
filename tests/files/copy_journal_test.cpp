#include "files/copy_journal.h"

#include "support/files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

class CopyJournalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString file() const { return tmp.path() + QStringLiteral("/state/copies.jsonl"); }
    QTemporaryDir tmp;
};

// What one program left unfinished is what the next one finds; what it ended is gone.
TEST_F(CopyJournalTest, TheNextProgramFindsWhatWasLeftUnfinished) {
    {
        CopyJournal earlier(file());
        earlier.begin(QStringLiteral("a1"), false, true, QStringLiteral("/r/src"), QStringLiteral("/r/copy"));
        earlier.begin(QStringLiteral("b2"), true, true, QStringLiteral("/r/x"), QStringLiteral("/s/x"));
        earlier.begin(QStringLiteral("c3"), true, false, QStringLiteral("/r/f.txt"),
                      QStringLiteral("/s/f.txt"));
        earlier.deleting(QStringLiteral("b2"));
        earlier.end(QStringLiteral("c3"));
        // Its own entries under way are not unfinished to it.
        EXPECT_TRUE(earlier.unfinished().empty());
    } // killed: a1 and b2 never end
    // A line torn by the kill is passed over.
    QFile torn(file());
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write("{\"begin\":\"d4\",\"mo");
    torn.close();

    CopyJournal next(file());
    const std::vector<CopyJournal::Entry> left = next.unfinished();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, QStringLiteral("a1"));
    EXPECT_FALSE(left[0].move);
    EXPECT_TRUE(left[0].folder);
    EXPECT_EQ(left[0].from, QStringLiteral("/r/src"));
    EXPECT_EQ(left[0].to, QStringLiteral("/r/copy"));
    EXPECT_EQ(left[0].phase, CopyJournal::Phase::copying);
    EXPECT_EQ(left[1].id, QStringLiteral("b2"));
    EXPECT_TRUE(left[1].move);
    EXPECT_EQ(left[1].phase, CopyJournal::Phase::deleting);

    // Dealt with one by one, even while a copy of this program runs; empty, the file goes.
    next.begin(QStringLiteral("e5"), false, false, QStringLiteral("/r/g"), QStringLiteral("/r/h"));
    next.forget(QStringLiteral("a1"));
    ASSERT_EQ(next.unfinished().size(), 1u);
    next.forget(QStringLiteral("b2"));
    EXPECT_TRUE(next.unfinished().empty());
    EXPECT_TRUE(QFile::exists(file()));
    next.end(QStringLiteral("e5"));
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_TRUE(CopyJournal(file()).unfinished().empty());
}

TEST_F(CopyJournalTest, PartNamesAreTheAgentsOwnAndIdsDiffer) {
    const QString id = CopyJournal::newId();
    EXPECT_NE(id, CopyJournal::newId());
    EXPECT_TRUE(CopyJournal::partName(id).startsWith(QStringLiteral(".quillbox-part-")));
    EXPECT_TRUE(CopyJournal::partName(id).endsWith(id));
}

} // namespace
