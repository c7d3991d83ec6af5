#include "trash/trash.h"

#include "files/file_system.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::await;
using quillbox::test::readFile;
using quillbox::test::writeFile;

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

bool exists(const QString& path) {
    return files::kindOf(path) != files::Kind::missing;
}

template <typename Start> std::string messageOf(Start start) {
    try {
        await(start());
        return "no failure";
    } catch (const Error& e) {
        return e.message().toStdString();
    }
}

// Two shared roots; the clock is fixed so that entry names are known.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = QFileInfo(tmp.path()).canonicalFilePath();
        root = base + q("/Docs");
        other = base + q("/Other");
        QDir().mkpath(root);
        QDir().mkpath(other);
        sandbox = std::make_shared<Sandbox>(QStringList{root, other});
        clock->current = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
        trash = std::make_unique<FolderTrash>(sandbox, clock);
    }

    QString trashOf(const QString& r) const { return r + q("/.quillbox-trash"); }
    SandboxedPath child(const QString& path) const { return sandbox->resolveChild(path); }
    QCoro::Task<QString> remove(const QString& path) const { return trash->moveToTrash(child(path)); }
    QString restored(const QString& path, std::optional<QString> trashedAs = std::nullopt) const {
        return await(trash->restore(child(path), std::move(trashedAs))).path();
    }
    std::string restoreMessage(const QString& path, std::optional<QString> trashedAs = std::nullopt) const {
        return messageOf([&] { return trash->restore(child(path), trashedAs); });
    }

    QTemporaryDir tmp;
    QString base, root, other;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<Sandbox> sandbox;
    std::unique_ptr<FolderTrash> trash;
};

TEST_F(Trash, DeletingMovesTheItemUnderTheDeletionTime) {
    writeFile(root + q("/a.txt"), "a");
    writeFile(root + q("/folder/inner.txt"), "inner");
    FolderTrash realClock(sandbox);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString entry = await(realClock.moveToTrash(child(root + q("/a.txt"))));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    const auto match = QRegularExpression(q("^(\\d+)-a\\.txt$")).match(QFileInfo(entry).fileName());
    ASSERT_TRUE(match.hasMatch()) << entry.toStdString();
    EXPECT_GE(match.captured(1).toLongLong(), before);
    EXPECT_LE(match.captured(1).toLongLong(), after);
    EXPECT_EQ(QFileInfo(entry).path(), trashOf(root));
    EXPECT_EQ(readFile(entry), "a");
    EXPECT_FALSE(exists(root + q("/a.txt")));

    // A folder keeps its tree; the trash folder is reused.
    EXPECT_EQ(await(remove(root + q("/folder"))), trashOf(root) + q("/1000-folder"));
    EXPECT_EQ(readFile(trashOf(root) + q("/1000-folder/inner.txt")), "inner");
}

TEST_F(Trash, SameNameInTheSameMillisecondTakesTheNextStamp) {
    writeFile(root + q("/one/x.txt"), "first");
    writeFile(root + q("/two/x.txt"), "second");
    writeFile(root + q("/three/x.txt"), "third");
    writeFile(trashOf(root) + q("/1002-x.txt"), "already there");

    EXPECT_EQ(await(remove(root + q("/one/x.txt"))), trashOf(root) + q("/1000-x.txt"));
    EXPECT_EQ(await(remove(root + q("/two/x.txt"))), trashOf(root) + q("/1001-x.txt"));
    EXPECT_EQ(await(remove(root + q("/three/x.txt"))), trashOf(root) + q("/1003-x.txt"));
    EXPECT_EQ(readFile(trashOf(root) + q("/1000-x.txt")), "first");
    EXPECT_EQ(readFile(trashOf(root) + q("/1001-x.txt")), "second");
    EXPECT_EQ(readFile(trashOf(root) + q("/1002-x.txt")), "already there");
    EXPECT_EQ(readFile(trashOf(root) + q("/1003-x.txt")), "third");

    // Restore by name finds them, the one deleted last first.
    EXPECT_EQ(restored(root + q("/one/x.txt")), root + q("/one/x.txt"));
    EXPECT_EQ(readFile(root + q("/one/x.txt")), "third");
}

TEST_F(Trash, RestoreByNameTakesTheNewestStampAndThenAFreeName) {
    const QString t = trashOf(root);
    writeFile(t + q("/1000-a.txt"), "old");
    writeFile(t + q("/2000-a.txt"), "new");
    writeFile(t + q("/0999-a.txt"), "oldest");
    writeFile(t + q("/a.txt"), "no stamp");
    writeFile(t + q("/12x-a.txt"), "bad stamp");
    writeFile(t + q("/3000-A.txt"), "other case");
    writeFile(t + q("/4000-a.txt.bak"), "other name");
    writeFile(t + q("/5000-"), "no name");

    const QString wanted = root + q("/a.txt");
    EXPECT_EQ(restored(wanted), wanted);
    EXPECT_EQ(restored(wanted), root + q("/a (1).txt"));
    EXPECT_EQ(restored(wanted), root + q("/a (2).txt"));
    EXPECT_EQ(readFile(wanted), "new");
    EXPECT_EQ(readFile(root + q("/a (1).txt")), "old");
    EXPECT_EQ(readFile(root + q("/a (2).txt")), "oldest");
    EXPECT_EQ(restoreMessage(wanted),
              "It's no longer in the trash (it may have been emptied): " + wanted.toStdString());
    EXPECT_EQ(readFile(t + q("/a.txt")), "no stamp");
    EXPECT_EQ(readFile(t + q("/12x-a.txt")), "bad stamp");
}

TEST_F(Trash, StampsBeyondSixtyFourBitsStillCompareAsNumbers) {
    const QString t = trashOf(root);
    writeFile(t + q("/5-big.txt"), "small");
    writeFile(t + q("/99999999999999999999999-big.txt"), "huge");
    writeFile(t + q("/18446744073709551616-big.txt"), "2^64");
    EXPECT_EQ(readFile(restored(root + q("/big.txt"))), "huge");
    EXPECT_EQ(readFile(restored(root + q("/big.txt"))), "2^64");
    EXPECT_EQ(readFile(restored(root + q("/big.txt"))), "small");
}

TEST_F(Trash, RestoreOfAnEntryNamedByTrashedAs) {
    const QString t = trashOf(root);
    writeFile(t + q("/1000-a.txt"), "chosen");
    writeFile(t + q("/2000-a.txt"), "newest");

    // The named entry even when a newer one exists; a gone entry falls back to the newest.
    EXPECT_EQ(restored(root + q("/a.txt"), t + q("/1000-a.txt")), root + q("/a.txt"));
    EXPECT_EQ(readFile(root + q("/a.txt")), "chosen");
    EXPECT_EQ(restored(root + q("/b/a.txt"), t + q("/1000-a.txt")), root + q("/b/a.txt"));
    EXPECT_EQ(readFile(root + q("/b/a.txt")), "newest");
    EXPECT_EQ(restoreMessage(root + q("/a.txt"), t + q("/1000-a.txt")),
              "It's no longer in the trash (it may have been emptied): " + root.toStdString() + "/a.txt");
}

TEST_F(Trash, TrashedAsOutsideTheRootsTrashIsRefused) {
    writeFile(trashOf(other) + q("/1000-a.txt"), "other root");
    writeFile(root + q("/elsewhere.txt"), "not trash");
    const std::string refused = "Not in the Pellomar trash: ";
    const QString cases[] = {
        trashOf(other) + q("/1000-a.txt"),
        trashOf(root),
        trashOf(root) + q("/"),
        trashOf(root) + q("/../elsewhere.txt"),
        root + q("/elsewhere.txt"),
        q("1000-a.txt"),
        root + q("/.Quillbox-trash/1000-a.txt"),
    };
    for (const QString& trashedAs : cases) {
        EXPECT_EQ(restoreMessage(root + q("/a.txt"), trashedAs), refused + trashedAs.toStdString())
            << trashedAs.toStdString();
    }
    EXPECT_EQ(readFile(trashOf(other) + q("/1000-a.txt")), "other root");
    EXPECT_EQ(readFile(root + q("/elsewhere.txt")), "not trash");
}

TEST_F(Trash, RestoreGoesThroughTheSandbox) {
    writeFile(trashOf(root) + q("/1000-Docs"), "x");
    EXPECT_EQ(restoreMessage(root), "Cannot modify a shared root: " + root.toStdString());
    EXPECT_EQ(restoreMessage(base + q("/a.txt")),
              "Path is outside the folders shared with Pellomar: " + base.toStdString() + "/a.txt");
    EXPECT_EQ(restoreMessage(root + q("/.quillbox-trash/x")),
              "Protected path: " + root.toStdString() + "/.quillbox-trash/x");
}

TEST_F(Trash, AFolderComesBackWithItsTreeAndItsVanishedParents) {
    writeFile(root + q("/p/q/album/one.jpg"), "1");
    writeFile(root + q("/p/q/album/sub/two.jpg"), "2");
    await(remove(root + q("/p/q/album")));
    ASSERT_TRUE(QDir(root + q("/p")).removeRecursively());

    EXPECT_EQ(restored(root + q("/p/q/album")), root + q("/p/q/album"));
    EXPECT_EQ(readFile(root + q("/p/q/album/one.jpg")), "1");
    EXPECT_EQ(readFile(root + q("/p/q/album/sub/two.jpg")), "2");
}

// A link that a trashed folder holds, or a trash folder that is itself a link, must not carry a
// delete or a restore out of the shared roots.
TEST_F(Trash, LinksNeverLeadOutOfTheRoots) {
    writeFile(base + q("/private/secret.txt"), "secret");
    writeFile(root + q("/folder/keep.txt"), "keep");
    ASSERT_TRUE(QFile::link(base + q("/private"), root + q("/folder/link")));
    const QString entry = await(remove(root + q("/folder")));

    const QString throughLink = entry + q("/link/secret.txt");
    EXPECT_EQ(restoreMessage(root + q("/stolen.txt"), throughLink),
              "Not in the Pellomar trash: " + throughLink.toStdString());
    EXPECT_EQ(readFile(base + q("/private/secret.txt")), "secret");
    EXPECT_FALSE(exists(root + q("/stolen.txt")));

    // An entry that is a link comes back as the link itself.
    EXPECT_EQ(restored(root + q("/back-link"), entry + q("/link")), root + q("/back-link"));
    EXPECT_EQ(files::kindOf(root + q("/back-link")), files::Kind::link);

    // A trash folder that is a link is not used at all.
    ASSERT_TRUE(QFile::link(base + q("/private"), trashOf(other)));
    writeFile(other + q("/doc.txt"), "doc");
    EXPECT_THROW(await(remove(other + q("/doc.txt"))), FileSystemError);
    EXPECT_EQ(readFile(other + q("/doc.txt")), "doc");
    EXPECT_EQ(QDir(base + q("/private")).entryList(QDir::Files), QStringList{q("secret.txt")});
    const QString viaTrashLink = trashOf(other) + q("/secret.txt");
    EXPECT_EQ(restoreMessage(other + q("/secret.txt"), viaTrashLink),
              "Not in the Pellomar trash: " + viaTrashLink.toStdString());
    EXPECT_EQ(restoreMessage(other + q("/secret.txt")),
              "It's no longer in the trash (it may have been emptied): " + other.toStdString() +
                  "/secret.txt");
    EXPECT_EQ(readFile(base + q("/private/secret.txt")), "secret");
}

TEST_F(Trash, DeletingARootIsRefusedAndLosesNothing) {
    writeFile(root + q("/a.txt"), "a");
    EXPECT_THROW(await(trash->moveToTrash(sandbox->resolve(root))), FileSystemError);
    EXPECT_EQ(readFile(root + q("/a.txt")), "a");
}

} // namespace
