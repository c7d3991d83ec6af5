// The walk beneath a root, both ways it is done: openat2 where the kernel has it, and component by
// component where it does not.
#include "files/file_system.h"

#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillbox;
using quillbox::test::readFile;
using quillbox::test::writeFile;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// The target is stored as plain text and need not exist yet, which is how loop1 can point at loop2
// before loop2 is made. A failed assertion ends only this helper; the caller goes on.
void link(const QString& target, const QString& at) {
    ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
}

// base/root is the root; base/outside lies next to it.
class RootWalk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        files::_forceComponentWalk(GetParam());
        ASSERT_TRUE(tmp.isValid());
        // Canonical, because openRoot refuses a root with a link on its path, and a temporary
        // folder may lie behind one. The paths read back from /proc hold no links either and must
        // compare equal.
        base = QFileInfo(tmp.path()).canonicalFilePath();
        root = base + q("/root");
        writeFile(root + q("/sub/deep/file.txt"), "inside");
        writeFile(base + q("/outside/secret.txt"), "secret");
        link(q("sub"), root + q("/rel"));                          // stays inside
        link(root + q("/sub/deep"), root + q("/abs"));             // absolute, inside
        link(q("sub/../sub/deep/file.txt"), root + q("/to-file")); // inside, to a file
        link(base + q("/outside"), root + q("/out"));              // absolute, outside
        link(q("../outside"), root + q("/up"));                    // relative, outside
        link(q("sub/../.."), root + q("/roundabout"));             // relative, outside by a detour
        link(root, root + q("/self"));                             // the root itself
        link(q("loop2"), root + q("/loop1"));
        link(q("loop1"), root + q("/loop2"));
        ASSERT_EQ(::mkfifo((root + q("/pipe.jpg")).toUtf8().constData(), 0600), 0);
    }
    // The switch outlives the fixture object, so it is put back for tests that run later in the
    // same process.
    void TearDown() override { files::_forceComponentWalk(false); }

    // "outside", the error number, or where the walk arrived ("<folder> | <name>"), the folder by
    // where its descriptor really is.
    std::string walk(const char* relative, files::Walk how = {}) const {
        try {
            const files::Folder folder = files::Folder::openRoot(root);
            // Empty parts are dropped, so "" becomes an empty list and names the root itself,
            // while ".." parts stay in for the walk to judge.
            const files::Place place =
                folder.locate(q(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts), how);
            // The kernel's own link for the open descriptor tells where the folder is, whatever
            // path the walk believes it took. place has to stay alive until the link is read.
            const QString real =
                QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(place.folder->native()));
            return QDir(root).relativeFilePath(real).toStdString() + " | " + place.name.toStdString();
        } catch (const files::OutsideRoot&) {
            return "outside";
        } catch (const FileSystemError& e) {
            return "errno " + std::to_string(e.errorNumber());
        }
    }

    QTemporaryDir tmp;
    QString base, root;
};

TEST_P(RootWalk, LinksAreFollowedOnlyWhileTheyStayBeneathTheRoot) {
    struct Case {
        const char* path;
        std::string reached;
    };
    // A missing last name is a valid place to arrive at (sub/new.txt), but a missing folder before
    // it gives ENOENT and a file in a folder's position ENOTDIR. to-file shows that a last link is
    // followed by default: the place is the target's folder and name, not the link's.
    const Case cases[] = {
        {"", ". | "},
        {"sub/deep/file.txt", "sub/deep | file.txt"},
        {"sub/new.txt", "sub | new.txt"},
        {"rel/deep/file.txt", "sub/deep | file.txt"},
        {"abs/file.txt", "sub/deep | file.txt"},
        {"to-file", "sub/deep | file.txt"},
        {"self/sub", ". | sub"},
        {"out/secret.txt", "outside"},
        {"out", "outside"},
        {"up/secret.txt", "outside"},
        {"roundabout/outside/secret.txt", "outside"},
        {"sub/../../outside", "outside"},
        {"..", "outside"},
        {"loop1/x", "errno " + std::to_string(ELOOP)},
        {"missing/x", "errno " + std::to_string(ENOENT)},
        {"sub/deep/file.txt/x", "errno " + std::to_string(ENOTDIR)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.path), c.reached) << c.path;
    }
    // Without following the last link, the walk ends at the link itself.
    EXPECT_EQ(walk("out", {.followLast = false}), ". | out");
    EXPECT_EQ(walk("rel", {.followLast = false}), ". | rel");
    // followLast spares only the last name: out stands in the middle here, so it is followed and
    // leaves the root.
    EXPECT_EQ(walk("out/secret.txt", {.followLast = false}), "outside");
}

TEST_P(RootWalk, CreatingMakesTheMissingFoldersButNeverLeaves) {
    // With create, the last name is made as a folder too, although it is still handed back apart
    // from its parent.
    EXPECT_EQ(walk("a/b/c", {.followLast = true, .create = true}), "a/b | c");
    EXPECT_TRUE(QFileInfo(root + q("/a/b/c")).isDir());
    EXPECT_EQ(walk("rel/made", {.followLast = true, .create = true}), "sub | made");
    EXPECT_TRUE(QFileInfo(root + q("/sub/made")).isDir());
    EXPECT_EQ(walk("out/made", {.followLast = true, .create = true}), "outside");
    EXPECT_FALSE(QFileInfo::exists(base + q("/outside/made")));
}

TEST_P(RootWalk, ARootWithALinkOnItsPathIsNotOpened) {
    link(root, base + q("/root-link"));
    EXPECT_THROW(files::Folder::openRoot(base + q("/root-link")), FileSystemError);
    EXPECT_EQ(files::Folder::openRoot(root).path(), root);
}

TEST_P(RootWalk, OnlyRegularFilesAreOpenedForContent) {
    const files::Folder folder = files::Folder::openRoot(root);
    // A pipe is refused without being opened: nothing waits for a writer.
    EXPECT_THROW(folder.file(q("pipe.jpg")), FileSystemError);
    EXPECT_THROW(folder.file(q("to-file")), FileSystemError); // a link, even to a file inside
    EXPECT_THROW(folder.file(q("sub")), FileSystemError);
    EXPECT_THROW(folder.folder(q("rel")), FileSystemError);
    EXPECT_THROW(folder.file(q("sub/deep/file.txt")), FileSystemError); // one name at a time
    const files::File file = folder.folder(q("sub")).folder(q("deep")).file(q("file.txt"));
    EXPECT_EQ(file.readAll(100), "inside");
    // Offset 2, length 3: in "inside" that is s, i, d.
    EXPECT_EQ(file.read(2, 3), "sid");
}

// false only leaves the choice to the code: where the kernel has no openat2, both runs go
// component by component.
INSTANTIATE_TEST_SUITE_P(BothWays, RootWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ComponentByComponent" : "Openat2";
                         });

TEST(PseudoFileSystems, AreKnownByTheirTypeNotTheirPath) {
    EXPECT_EQ(files::pseudoFileSystem(q("/proc")), q("proc"));
    EXPECT_EQ(files::pseudoFileSystem(q("/proc/self")), q("proc"));
    if (QFileInfo(q("/sys/kernel")).isDir()) {
        EXPECT_EQ(files::pseudoFileSystem(q("/sys/kernel")), q("sysfs"));
    }
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    EXPECT_EQ(files::pseudoFileSystem(tmp.path()), std::nullopt);
    // A missing path gives no answer instead of an exception.
    EXPECT_EQ(files::pseudoFileSystem(tmp.path() + q("/missing")), std::nullopt);
}

// A copy under way ends at the stop: it says so, and what it wrote stays, as after a failure, for
// its caller to remove. Without a stop, every piece arrives (a file larger than one piece).
TEST(CopyFile, AStopCutsTheCopyShortAndSaysSo) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray contents(static_cast<qsizetype>(files::copyPieceBytes) * 2 + 5, 'x');
    writeFile(tmp.path() + q("/big.bin"), contents);
    const files::Folder folder = files::Folder::open(tmp.path());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(files::copyFile(folder, q("big.bin"), folder, q("stopped.bin"), stop.get_token()));
    EXPECT_LT(QFileInfo(tmp.path() + q("/stopped.bin")).size(), contents.size());

    EXPECT_TRUE(
        files::copyFile(folder, q("big.bin"), folder, q("whole.bin"), std::stop_source().get_token()));
    EXPECT_EQ(readFile(tmp.path() + q("/whole.bin")), contents);
}

} // namespace
