// The walk beneath a root over each platform's own steps: the same cases natively on Linux and, in
// the windows preset, on Windows under Wine. Where the walk arrived is told by the identity of the
// folder it holds (device and inode, volume serial and file index), not by a path text.
#include "files/file_system.h"

#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::writeFile;

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// base/root is the root; base/outside lies next to it. Both ways the platform walks: its own
// (openat2 on Linux where the kernel has it) and component by component (always so on Windows).
class Walk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        files::_forceComponentWalk(GetParam());
        ASSERT_TRUE(tmp.isValid());
        base = QDir::toNativeSeparators(QFileInfo(tmp.path()).canonicalFilePath());
        root = at("root");
        writeFile(at("root/sub/deep/file.txt"), "inside");
        writeFile(at("outside/secret.txt"), "secret");
    }
    void TearDown() override { files::_forceComponentWalk(false); }

    QString at(const char* relative) const {
        return QDir::toNativeSeparators(base + QLatin1Char('/') + q(relative));
    }

    // Links where the platform lets this user make them: Linux always; Windows with the right to
    // make symbolic links, which Wine does not give (it makes none).
    bool linksWork() const {
        try {
            files::makeLink(at("root/sub"), at("probe"));
            files::removeFile(at("probe"));
            return true;
        } catch (const FileSystemError&) {
            return false;
        }
    }

    // "outside", "error", or where the walk arrived ("<folder> | <name>", the folder one of the
    // tree's, found by its identity).
    std::string walk(const char* relative, files::Walk how = {}) const {
        try {
            const files::Folder folder = files::Folder::openRoot(root);
            const files::Place place =
                folder.locate(q(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts), how);
            const files::Details held = place.folder->details();
            for (const char* known : {".", "sub", "sub/deep", "a", "a/b", "../outside"}) {
                const auto identity =
                    files::identityOf(QDir::toNativeSeparators(root + QLatin1Char('/') + q(known)));
                if (identity && identity->device == held.device && identity->fileId == held.fileId) {
                    return std::string(known) + " | " + place.name.toStdString();
                }
            }
            return "elsewhere | " + place.name.toStdString();
        } catch (const files::OutsideRoot&) {
            return "outside";
        } catch (const FileSystemError&) {
            return "error";
        }
    }

    QTemporaryDir tmp;
    QString base, root;
};

TEST_P(Walk, StaysBeneathTheRootWithoutLinks) {
    struct Case {
        const char* path;
        const char* reached;
    };
    const Case cases[] = {
        {"", ". | "},
        {"sub/deep/file.txt", "sub/deep | file.txt"},
        {"sub/new.txt", "sub | new.txt"},
        {"sub/./deep/../deep/file.txt", "sub/deep | file.txt"},
        {"sub/..", ". | "},
        {"..", "outside"},
        {"../outside/secret.txt", "outside"},
        {"sub/../../outside", "outside"},
        {"sub/deep/../../..", "outside"},
        {"missing/x", "error"},
        {"sub/deep/file.txt/x", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.path), c.reached) << c.path;
    }
}

TEST_P(Walk, CreatingMakesTheMissingFoldersButNeverLeaves) {
    EXPECT_EQ(walk("a/b/c", {.followLast = true, .create = true}), "a/b | c");
    EXPECT_TRUE(QFileInfo(at("root/a/b/c")).isDir());
    EXPECT_EQ(walk("a/../../outside/made", {.followLast = true, .create = true}), "outside");
    EXPECT_FALSE(QFileInfo::exists(at("outside/made")));
    EXPECT_FALSE(QFileInfo::exists(at("made")));
}

TEST_P(Walk, LinksAreFollowedOnlyWhileTheyStayBeneathTheRoot) {
    if (!linksWork()) {
        GTEST_SKIP() << "this system makes no symbolic links for this user (Wine makes none)";
    }
    files::makeLink(q("sub"), at("root/rel"));
    files::makeLink(at("root/sub/deep"), at("root/abs"));
    files::makeLink(at("outside"), at("root/out"));
    files::makeLink(QDir::toNativeSeparators(q("../outside")), at("root/up"));
    files::makeLink(q("loop2"), at("root/loop1"));
    files::makeLink(q("loop1"), at("root/loop2"));
    struct Case {
        const char* path;
        const char* reached;
    };
    const Case cases[] = {
        {"rel/deep/file.txt", "sub/deep | file.txt"},
        {"abs/file.txt", "sub/deep | file.txt"},
        {"out/secret.txt", "outside"},
        {"out", "outside"},
        {"up/secret.txt", "outside"},
        {"loop1/x", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.path), c.reached) << c.path;
    }
    // Without following the last link, the walk ends at the link itself.
    EXPECT_EQ(walk("out", {.followLast = false}), ". | out");
    EXPECT_EQ(walk("out/secret.txt", {.followLast = false}), "outside");
}

INSTANTIATE_TEST_SUITE_P(BothWays, Walk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ComponentByComponent" : "PlatformsOwn";
                         });

// A tree made outside the test (the windows preset makes one the Linux way, which Wine follows
// like plain folders): root/outside leads out of the root, root/inside/outside to that link.
TEST(WalkThroughAGivenTree, LinksMadeByTheHostNeverLeadOut) {
    const QString tree = qEnvironmentVariable("QUILLBOX_LINK_TREE");
    if (tree.isEmpty()) {
        GTEST_SKIP() << "no tree given in QUILLBOX_LINK_TREE";
    }
    const files::Folder root = files::Folder::openRoot(QDir::toNativeSeparators(tree + q("/root")));
    EXPECT_EQ(root.locate({q("inside")}).name, q("inside"));
    for (const QStringList& path : {QStringList{q("outside"), q("secret.txt")}, QStringList{q("outside")},
                                    QStringList{q("inside"), q("outside"), q("secret.txt")}}) {
        EXPECT_THROW(root.locate(path), files::OutsideRoot) << path.join(QLatin1Char('/')).toStdString();
    }
}

} // namespace
