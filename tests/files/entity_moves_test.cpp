#include "files/entity_moves.h"

#include "core/agent_model.h"
#include "files/copy_journal.h"
#include "files/file_system.h"
#include "files/rooted.h"
#include "files/sandbox.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/immutable_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

using namespace quillbox;
using quillbox::test::await;
using quillbox::test::readFile;
using quillbox::test::writeFile;

// gtest finds this by argument-dependent lookup, so it has to stand in the global namespace, where
// QString lives. Inside the unnamed namespace below it would not be found.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

bool isLink(const QString& path) {
    return files::kindOf(path) == files::Kind::link;
}
bool exists(const QString& path) {
    return files::kindOf(path) != files::Kind::missing;
}

// Every item below a folder as "relative path" (folders end in "/", links show "-> target").
QStringList treeOf(const QString& folder) {
    QStringList items;
    // A queue instead of recursion: folders found on the way are appended and listed in their
    // turn.
    QStringList pending{folder};
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        const QDir dir(current);
        // Hidden and System are needed to see everything: without System, Qt leaves out links
        // whose target does not exist, and buildTree makes such links.
        for (const QFileInfo& info :
             dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            const QString rel = QDir(folder).relativeFilePath(info.filePath());
            // Links are tested first, as isDir() follows them: a link to a folder would otherwise
            // be walked into and its target listed as part of the tree.
            if (info.isSymLink()) {
                items.append(rel + q(" -> ") + files::readLink(info.filePath()));
            } else if (info.isDir()) {
                items.append(rel + q("/"));
                pending.append(info.filePath());
            } else {
                items.append(rel + q(" = ") + QString::fromUtf8(readFile(info.filePath())));
            }
        }
    }
    // Listing order says nothing about the tree, so it is sorted away before two results are
    // compared.
    items.sort();
    return items;
}

// A tree with nested files, an empty folder and links that point inside and outside.
void buildTree(const QString& at, const QString& outside) {
    writeFile(at + q("/a.txt"), "alpha");
    writeFile(at + q("/sub/b.txt"), "beta");
    writeFile(at + q("/sub/deeper/c.txt"), "gamma");
    // Holds no file, so a copy that made folders only for the files in them would lose it.
    QDir().mkpath(at + q("/empty"));
    ASSERT_TRUE(QFile::link(q("a.txt"), at + q("/sub/to-a")));
    ASSERT_TRUE(QFile::link(outside, at + q("/to-outside")));
}

// A rename keeps the inode and a copy gets a new one, which is how a test tells them apart. lstat
// looks at a link itself.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    ::lstat(path.toUtf8().constData(), &st);
    return st.st_ino;
}

// In microseconds, while setMtime takes seconds, so expected values are multiplied by 1000000. The
// path must exist.
std::int64_t mtimeOf(const QString& path) {
    return files::details(path, false)->modifiedUs;
}

void setMtime(const QString& path, std::int64_t seconds) {
    struct utimbuf times {
        seconds, seconds
    };
    ASSERT_EQ(::utime(path.toUtf8().constData(), &times), 0);
}

// Paths inside the shared folders, as the sandbox gives them.
class Shared {
public:
    explicit Shared(const QStringList& roots) : sandbox_(roots) {}
    SandboxedPath operator()(const QString& path) const { return sandbox_.resolve(path); }

private:
    Sandbox sandbox_;
};

class EntityMoves : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The sandbox resolves links, and the temporary folder may itself be reached through one.
        // Starting from the canonical path keeps expected and returned paths comparable.
        base = QFileInfo(tmp.path()).canonicalFilePath();
        at = std::make_unique<Shared>(QStringList{base});
    }
    QCoro::Task<void> copyAt(const char* source, const char* target) const {
        return copyEntity((*at)(base + q(source)), (*at)(base + q(target)));
    }
    QCoro::Task<void> moveAt(const char* source, const char* target) const {
        return moveEntity((*at)(base + q(source)), (*at)(base + q(target)));
    }
    QTemporaryDir tmp;
    QString base;
    std::unique_ptr<Shared> at;
};

TEST_F(EntityMoves, FreePathNumbersBeforeTheLastExtension) {
    struct Case {
        // A trailing / makes a folder and a trailing @ a link; anything else becomes a file.
        const char* taken; // comma-separated names that exist
        const char* wanted;
        const char* free;
    };
    // The number goes before the last dot, hence photos.tar (1).gz, and counts up until a name is
    // free: with report.pdf and report (1).pdf taken it is 2. A dot in first place starts no
    // extension, so .profile gets its number at the end, while notes. has an empty extension and
    // keeps its dot last.
    const Case cases[] = {
        {"", "report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf", "report (1).pdf"},
        {"report.pdf,report (1).pdf", "report.pdf", "report (2).pdf"},
        {"photos.tar.gz", "photos.tar.gz", "photos.tar (1).gz"},
        {"Photos/", "Photos", "Photos (1)"},
        {".profile", ".profile", ".profile (1)"},
        {"notes.", "notes.", "notes (1)."},
        {"link@", "link", "link (1)"}, // a dangling link takes its name
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const Shared at({folder});
        for (const QString& name : q(c.taken).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (name.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(folder + q("/") + name);
            } else if (name.endsWith(QLatin1Char('@'))) {
                ASSERT_TRUE(QFile::link(q("/nonexistent/target"), folder + q("/") + name.chopped(1)));
            } else {
                writeFile(folder + q("/") + name);
            }
        }
        EXPECT_EQ(entity::freeName(files::Folder::open(folder), q(c.wanted)), q(c.free)) << c.wanted;
        if (!QString::fromUtf8(c.wanted).startsWith(q("link"))) { // the sandbox resolves a link
            EXPECT_EQ(freePath(at(folder + q("/") + q(c.wanted))).path(), folder + q("/") + q(c.free));
        }
    }
}

TEST_F(EntityMoves, CopyLeavesLinksOutAndKeepsContentsModesAndTimes) {
    const QString source = base + q("/source");
    buildTree(source, base + q("/elsewhere"));
    ::chmod((source + q("/a.txt")).toUtf8().constData(), 0640);
    // A time far in the past, which a copy stamped with the present could not match by chance.
    setMtime(source + q("/a.txt"), 1000000000);

    // Neither /new nor /new/parents exists yet; the copy has to create them.
    await(copyAt("/source", "/new/parents/copy"));

    const QString copy = base + q("/new/parents/copy");
    // Both links of the tree are missing here, though the folders that held them are there.
    EXPECT_EQ(treeOf(copy), (QStringList{q("a.txt = alpha"), q("empty/"), q("sub/"), q("sub/b.txt = beta"),
                                         q("sub/deeper/"), q("sub/deeper/c.txt = gamma")}));
    // The mask drops Qt's owner bits (0x7000) and keeps those of the user, the group and others.
    EXPECT_EQ(QFileInfo(copy + q("/a.txt")).permissions() & 0x0FFF,
              QFileInfo(source + q("/a.txt")).permissions() & 0x0FFF);
    EXPECT_EQ(mtimeOf(copy + q("/a.txt")), 1000000000LL * 1000000);
    EXPECT_EQ(readFile(source + q("/sub/deeper/c.txt")), "gamma"); // the source is untouched

    // A single file.
    await(copyAt("/source/a.txt", "/single.txt"));
    EXPECT_EQ(readFile(base + q("/single.txt")), "alpha");
}

TEST_F(EntityMoves, NeitherCopyNorMoveReplacesAnything) {
    writeFile(base + q("/a.txt"), "new");
    writeFile(base + q("/taken.txt"), "keep me");
    QDir().mkpath(base + q("/folder"));
    QDir().mkpath(base + q("/empty-target"));
    writeFile(base + q("/full-target/inside.txt"), "keep me too");

    struct Case {
        bool move;
        const char* source;
        const char* target;
    };
    // The empty folder matters most: a plain rename of a folder onto an empty one succeeds on
    // POSIX and would replace it without a word.
    const Case cases[] = {
        {false, "/a.txt", "/taken.txt"},    {true, "/a.txt", "/taken.txt"},
        {false, "/folder", "/full-target"}, {true, "/folder", "/full-target"},
        {true, "/folder", "/empty-target"}, {true, "/a.txt", "/empty-target"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(await(c.move ? moveAt(c.source, c.target) : copyAt(c.source, c.target)),
                     files::TargetExists)
            << c.source << " -> " << c.target;
    }
    EXPECT_EQ(readFile(base + q("/a.txt")), "new");
    EXPECT_EQ(readFile(base + q("/taken.txt")), "keep me");
    EXPECT_EQ(readFile(base + q("/full-target/inside.txt")), "keep me too");
    EXPECT_TRUE(QFileInfo(base + q("/folder")).isDir());
    EXPECT_TRUE(QFileInfo(base + q("/empty-target")).isDir());
}

TEST_F(EntityMoves, AFolderIsNeverCopiedOrMovedIntoItself) {
    writeFile(base + q("/f/a.txt"), "a");
    EXPECT_THROW(await(copyAt("/f", "/f/inner")), FileSystemError);
    EXPECT_THROW(await(moveAt("/f", "/f/inner/deeper")), FileSystemError);
    EXPECT_THROW(await(moveAt("/f", "/f")), FileSystemError);
    // The exact tree shows that no inner folder was left behind by the refused attempts.
    EXPECT_EQ(treeOf(base), (QStringList{q("f/"), q("f/a.txt = a")}));
}

TEST_F(EntityMoves, MoveRenamesWithinAFileSystem) {
    const QString source = base + q("/source");
    buildTree(source, base + q("/elsewhere"));
    const QStringList before = treeOf(source);
    const auto inode = inodeOf(source + q("/a.txt"));

    await(moveAt("/source", "/moved"));
    EXPECT_FALSE(exists(source));
    // Links are part of before, so unlike a copy a move keeps them.
    EXPECT_EQ(treeOf(base + q("/moved")), before);
    EXPECT_EQ(inodeOf(base + q("/moved/a.txt")), inode); // renamed, not copied

    // A link is moved as itself; its canonical path is where it leads, so the sandbox turns it down.
    files::Folder::open(base + q("/moved")).rename(q("to-outside"), files::Folder::open(base), q("link"));
    EXPECT_TRUE(isLink(base + q("/link")));
    EXPECT_THROW(await(moveAt("/gone", "/x")), FileSystemError);
}

// A rename the file system refuses for a reason other than another volume must not turn into a
// copy: the copy would arrive while the source could not be deleted.
TEST_F(EntityMoves, ARefusedRenameIsTheMovesFailureNotACopy) {
    writeFile(base + q("/locked/a.txt"), "a");
    QDir().mkpath(base + q("/other"));
    test::ImmutableFolder locked(base + q("/locked"));
    if (!locked.held()) {
        GTEST_SKIP() << "this file system or user cannot mark a folder immutable";
    }
    // Taking an item out of an immutable folder is refused while reading it is still allowed, so a
    // fallback copy would have succeeded here.
    EXPECT_THROW(await(moveAt("/locked/a.txt", "/other/a.txt")), FileSystemError);
    EXPECT_FALSE(exists(base + q("/other/a.txt")));
    EXPECT_EQ(readFile(base + q("/locked/a.txt")), "a");
}

TEST_F(EntityMoves, PutBackCreatesParentsAndTakesAFreeName) {
    writeFile(base + q("/item.txt"), "one");
    writeFile(base + q("/other.txt"), "two");
    const QString wanted = base + q("/a/b/c/item.txt");
    // The return value tells where the item went. The second call finds wanted taken and numbers
    // that name, item.txt, not its own other.txt.
    EXPECT_EQ(await(putBack((*at)(base + q("/item.txt")), (*at)(wanted))).path(), wanted);
    EXPECT_EQ(await(putBack((*at)(base + q("/other.txt")), (*at)(wanted))).path(),
              base + q("/a/b/c/item (1).txt"));
    EXPECT_EQ(readFile(wanted), "one");
    EXPECT_EQ(readFile(base + q("/a/b/c/item (1).txt")), "two");
}

// A chain of folders "d" below the folder, each holding "f.txt"; made and measured through open
// folders, as its paths are longer than a path text may be.
void buildChain(const QString& at, int depth) {
    QDir().mkpath(at);
    files::Folder folder = files::Folder::open(at);
    for (int i = 0; i < depth; ++i) {
        files::File file = folder.createFile(q("f.txt"));
        file.write("deep");
        file.close();
        folder.makeFolder(q("d"));
        folder = folder.folder(q("d"));
    }
}

int chainDepth(const QString& at) {
    files::Folder folder = files::Folder::open(at);
    int depth = 0;
    while (folder.kindOf(q("d")) == files::Kind::folder && folder.kindOf(q("f.txt")) == files::Kind::file) {
        folder = folder.folder(q("d"));
        ++depth;
    }
    return depth;
}

// The process may open only a few hundred descriptors meanwhile.
class FewDescriptors {
public:
    FewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit few = before_;
        few.rlim_cur = 300;
        ::setrlimit(RLIMIT_NOFILE, &few);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

private:
    rlimit before_{};
};

// Deeper than the descriptors the process may open: one held per level would run out.
TEST_F(EntityMoves, DeepTreesAreCopiedAndDeletedWithFewOpenFolders) {
    constexpr int depth = 3000;
    buildChain(base + q("/deep"), depth);
    const FewDescriptors few;
    await(copyAt("/deep", "/copy"));
    EXPECT_EQ(chainDepth(base + q("/copy")), depth);
    const auto folder = std::make_shared<const files::Folder>(files::Folder::open(base));
    entity::removeTree({folder, q("deep")});
    entity::removeTree({folder, q("copy")});
    EXPECT_FALSE(exists(base + q("/deep")));
    EXPECT_FALSE(exists(base + q("/copy")));
}

TEST_F(EntityMoves, AStoppedCopyLeavesNothingOfItselfAndIsDeferred) {
    writeFile(base + q("/tree/a.txt"), "alpha");
    writeFile(base + q("/tree/sub/b.txt"), "beta");
    writeFile(base + q("/one.txt"), "one");
    std::stop_source stop;
    stop.request_stop();
    for (const char* source : {"/tree", "/one.txt"}) {
        SCOPED_TRACE(source);
        EXPECT_THROW(await(copyEntity((*at)(base + q(source)), (*at)(base + q("/copy")), stop.get_token())),
                     DeferCommand);
        EXPECT_EQ(treeOf(base), (QStringList{q("one.txt = one"), q("tree/"), q("tree/a.txt = alpha"),
                                             q("tree/sub/"), q("tree/sub/b.txt = beta")}));
    }
}

// Moves between a tmpfs folder and the disk: the rename fails with EXDEV and the copy-and-delete
// path runs for real.
class CrossFileSystemMoves : public ::testing::Test {
protected:
    void SetUp() override {
        memory = std::make_unique<QTemporaryDir>(q("/dev/shm/quillbox-test-XXXXXX"));
        disk = std::make_unique<QTemporaryDir>(QDir::currentPath() + q("/quillbox-test-XXXXXX"));
        if (!memory->isValid() || !disk->isValid()) {
            // A skip in SetUp keeps the test body from running, so the tests need no check of
            // their own.
            GTEST_SKIP() << "needs a writable /dev/shm and a writable working folder";
        }
        at = std::make_unique<Shared>(QStringList{QFileInfo(memory->path()).canonicalFilePath(),
                                                  QFileInfo(disk->path()).canonicalFilePath()});
        struct stat a {
        }, b{};
        ::stat(memory->path().toUtf8().constData(), &a);
        ::stat(disk->path().toUtf8().constData(), &b);
        // With one device the rename would succeed and the copy-and-delete path would go untested.
        if (a.st_dev == b.st_dev) {
            GTEST_SKIP() << "/dev/shm and the working folder are on the same file system here";
        }
    }
    QCoro::Task<void> moveAt(const QString& source, const QString& target) const {
        return moveEntity((*at)(source), (*at)(target));
    }
    std::unique_ptr<QTemporaryDir> memory;
    std::unique_ptr<QTemporaryDir> disk;
    std::unique_ptr<Shared> at;
};

TEST_F(CrossFileSystemMoves, AFolderTreeArrivesWholeWithItsLinksAndTheSourceIsGone) {
    const QString source = memory->path() + q("/tree");
    buildTree(source, q("/outside/of/everything"));
    setMtime(source + q("/sub/b.txt"), 1234567890);
    const QStringList before = treeOf(source);

    // The rename really is impossible between these two.
    EXPECT_THROW(files::renameNoReplace(source, disk->path() + q("/probe")), FileSystemError);

    const QString target = disk->path() + q("/tree");
    await(moveAt(source, target));
    EXPECT_FALSE(exists(source));
    // The links have to arrive as well, although this move copies: copyEntity leaves them out, a
    // move across volumes does not.
    EXPECT_EQ(treeOf(target), before);
    EXPECT_EQ(mtimeOf(target + q("/sub/b.txt")), 1234567890LL * 1000000);

    // And back, a single file and a single link (by their folders: the link's canonical path is
    // where it leads).
    await(moveAt(target + q("/a.txt"), memory->path() + q("/a.txt")));
    await(movePlace({std::make_shared<const files::Folder>(files::Folder::open(target)), q("to-outside")},
                    {std::make_shared<const files::Folder>(files::Folder::open(memory->path())), q("link")}));
    EXPECT_EQ(readFile(memory->path() + q("/a.txt")), "alpha");
    EXPECT_EQ(files::readLink(memory->path() + q("/link")), q("/outside/of/everything"));
    EXPECT_FALSE(exists(target + q("/a.txt")));
    EXPECT_FALSE(exists(target + q("/to-outside")));
}

TEST_F(CrossFileSystemMoves, WhatCannotBeCarriedOverFailsTheMoveBeforeAnythingIsDeleted) {
    const QString source = memory->path() + q("/tree");
    writeFile(source + q("/good.txt"), "good");
    // The byte 0xff never occurs in UTF-8, so QString could not carry this name unchanged. It is
    // built as raw bytes and passed to the C calls.
    const QByteArray badName = (source + q("/")).toUtf8() + "bad-\xff.txt";
    FILE* bad = std::fopen(badName.constData(), "w");
    ASSERT_NE(bad, nullptr);
    std::fclose(bad);

    EXPECT_THROW(await(moveAt(source, disk->path() + q("/tree"))), FileSystemError);
    // Deleting starts only when the whole tree has arrived, so an item that could be carried over
    // is also still in its source.
    EXPECT_EQ(readFile(source + q("/good.txt")), "good");
    struct stat st {};
    EXPECT_EQ(::lstat(badName.constData(), &st), 0);
    ::unlink(badName.constData()); // QTemporaryDir cannot name it

    // A target that is taken is found before anything is copied.
    writeFile(disk->path() + q("/taken.txt"), "keep");
    writeFile(memory->path() + q("/taken.txt"), "mine");
    EXPECT_THROW(await(moveAt(memory->path() + q("/taken.txt"), disk->path() + q("/taken.txt"))),
                 files::TargetExists);
    EXPECT_EQ(readFile(disk->path() + q("/taken.txt")), "keep");
    EXPECT_EQ(readFile(memory->path() + q("/taken.txt")), "mine");
}

// The source goes only once the whole target is in place: at the moment the deletion begins,
// every file stands whole under its own name, no part file is left, and the journal says so.
TEST_F(CrossFileSystemMoves, EveryFileIsInPlaceWholeBeforeTheSourceIsDeleted) {
    const QString source = memory->path() + q("/tree");
    buildTree(source, q("/outside/of/everything"));
    writeFile(source + q("/big.bin"), QByteArray(3 * 1024 * 1024, 'b'));
    const QStringList before = treeOf(source);
    const QString target = disk->path() + q("/tree");
    const QString journalFile = memory->path() + q("/state/copies.jsonl");
    setCopyJournal(std::make_shared<CopyJournal>(journalFile));
    QStringList atDeletion;
    QByteArray journalAtDeletion;
    rooted::setCheckpointHook([&](std::string_view point) {
        if (point == "deleting") {
            atDeletion = treeOf(target);
            journalAtDeletion = readFile(journalFile);
        }
    });
    await(moveAt(source, target));
    rooted::setCheckpointHook({});
    setCopyJournal(nullptr);

    EXPECT_EQ(atDeletion, before);
    EXPECT_TRUE(journalAtDeletion.contains("\"deleting\"")) << journalAtDeletion.toStdString();
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(treeOf(target), before);
    EXPECT_FALSE(exists(journalFile)); // nothing under way
}

TEST_F(CrossFileSystemMoves, AStopDuringTheCopyLeavesTheSourceAsTheOnlyOne) {
    const QString source = memory->path() + q("/tree");
    buildTree(source, q("/outside/of/everything"));
    const QStringList before = treeOf(source);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(await(moveEntity((*at)(source), (*at)(disk->path() + q("/tree")), stop.get_token())),
                 DeferCommand);
    EXPECT_EQ(treeOf(source), before);
    EXPECT_FALSE(exists(disk->path() + q("/tree")));
}

} // namespace
