/*
 * Checks which paths a Sandbox lets through, in what form it returns them and with what message it
 * refuses the others. Most tests pass a path to outcome(), which turns either result into one
 * string, so that a table row can expect an accepted path or a refusal alike. The fixture builds a
 * real tree, because links have to be followed on disk before a path can be judged. Tests that
 * share / or /proc look at the machine's own folders, and the Windows rules run on paths that do
 * not exist. A message that names a path gives it as the caller wrote it, not as it was resolved.
 */
#include "files/sandbox.h"

#include "support/system_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

// Inline, because other test files define the same function at global scope; without it, linking
// them into one program would fail on the duplicate.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// ASSERT_TRUE leaves only this helper: after a failure the test is marked as failed but the caller
// runs on.
void makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// The target is stored as written and need not exist, which is what makes the dangling links and
// the loop possible. A relative target is read from the folder that holds the link, not from the
// current one.
void makeLink(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// The message of the refusal, or "accepted: <canonical>".
std::string outcome(const Sandbox& sandbox, const QString& path, bool child = false) {
    // With child set, resolveChild is asked, which refuses a shared root as well. Only
    // SandboxViolation is caught, so any other exception fails the test instead of passing for a
    // refusal.
    try {
        return "accepted: " +
               (child ? sandbox.resolveChild(path) : sandbox.resolve(path)).path().toStdString();
    } catch (const SandboxViolation& e) {
        return e.message().toStdString();
    }
}

std::string outside(const QString& path) {
    return "Path is outside the folders shared with Pellomar: " + path.toStdString();
}

// A real tree: base/Docs is shared; base/outside is not.
class SandboxTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The sandbox answers with links resolved, so the expected paths must start from a
        // canonical folder to be equal as text.
        base = QFileInfo(tmp.path()).canonicalFilePath();
        root = base + q("/Docs");
        makeFile(root + q("/a.txt"));
        makeFile(root + q("/sub/b.txt"));
        makeFile(base + q("/outside/secret.txt"));
        makeLink(base + q("/outside"), root + q("/escape"));
        makeLink(base + q("/outside/secret.txt"), root + q("/filelink"));
        // Nothing exists at the target of this link or the next. Writing through them would create
        // a file in base/outside, so a link has to be followed even when its target is missing.
        makeLink(base + q("/outside/newfile"), root + q("/dangling"));
        makeLink(q("../outside/new2"), root + q("/danglingRel"));
        makeLink(q("sub"), root + q("/inner"));
        // Two links that point at each other, so following them reaches no file.
        makeLink(q("loop2"), root + q("/loop1"));
        makeLink(q("loop1"), root + q("/loop2"));
        makeFile(root + q("/.quillbox-trash/1-a.txt"));
        // Starts like the protected names, apart from one capital, but is neither the trash folder
        // nor a part file, so it has to stay reachable.
        makeFile(root + q("/.Quillbox-notes/n.txt"));
    }

    QTemporaryDir tmp;
    QString base;
    QString root;
};

// A path may name something that is yet to be created. The part that exists is resolved and the
// rest is kept: inner links to sub, so inner/new/x becomes sub/new/x although new does not exist.
TEST_F(SandboxTree, AcceptsPathsInsideAndGivesTheirCanonicalForm) {
    const Sandbox sandbox({root});
    struct Case {
        QString path;
        QString canonical;
    };
    const Case cases[] = {
        {root + q("/a.txt"), root + q("/a.txt")},
        {root + q("/./sub//../a.txt"), root + q("/a.txt")},
        {root + q("/inner/b.txt"), root + q("/sub/b.txt")},
        {root + q("/new/deeper/file.txt"), root + q("/new/deeper/file.txt")},
        {root + q("/inner/new/x"), root + q("/sub/new/x")},
        {root + q("/.Quillbox-notes/n.txt"), root + q("/.Quillbox-notes/n.txt")},
        {root, root},
        {root + q("/"), root},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(sandbox, c.path), "accepted: " + c.canonical.toStdString()) << c.path.toStdString();
    }
}

TEST_F(SandboxTree, RefusesWhatLeavesTheRootsOrIsProtected) {
    const Sandbox sandbox({root});
    struct Case {
        QString path;
        std::string message;
    };
    const QString up = root + q("/../outside/secret.txt");
    const QString viaLink = root + q("/escape/secret.txt");
    const QString viaLinkNew = root + q("/escape/new.txt");
    const QString fileLink = root + q("/filelink");
    const QString dangling = root + q("/dangling");
    const QString danglingBelow = root + q("/dangling/x/y");
    const QString danglingRel = root + q("/danglingRel");
    // A loop has no canonical form, so the path is refused as outside rather than followed without
    // end.
    const QString loop = root + q("/loop1/x");
    // No folder of this name exists here; the path differs from a shared one by a single letter's
    // case.
    const QString otherCase = base + q("/docs/a.txt");
    const QString trashEntry = root + q("/.quillbox-trash/1-a.txt");
    const QString trash = root + q("/.quillbox-trash");
    // This file is never created: the name alone protects it, and in a subfolder just as at the
    // top of the root.
    const QString partFile = root + q("/sub/.quillbox-part-7");
    // C functions that take a path stop at the NUL and would see only Docs/a.txt, while the text
    // goes on and climbs out of the root. The path is therefore refused whatever it points to, and
    // the message does not repeat it.
    const QString withNul = root + q("/a.txt") + QChar(0) + q("/../../../outside");
    // Blank text counts as empty, but spaces around a path are not trimmed: a full path with a
    // space before it is not full, and that space shows in the message.
    const Case cases[] = {
        {q(""), "Empty path"},
        {q("  \t "), "Empty path"},
        {q("Docs/a.txt"), "Not a full path: Docs/a.txt"},
        {q(" ") + root, "Not a full path:  " + root.toStdString()},
        {up, outside(up)},
        {viaLink, outside(viaLink)},
        {viaLinkNew, outside(viaLinkNew)},
        {fileLink, outside(fileLink)},
        {dangling, outside(dangling)},
        {danglingBelow, outside(danglingBelow)},
        {danglingRel, outside(danglingRel)},
        {loop, outside(loop)},
        {otherCase, outside(otherCase)},
        {withNul, "Invalid path"},
        {trashEntry, "Protected path: " + trashEntry.toStdString()},
        {trash, "Protected path: " + trash.toStdString()},
        {partFile, "Protected path: " + partFile.toStdString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(sandbox, c.path), c.message) << c.path.toStdString();
    }
}

TEST_F(SandboxTree, ALetterCaseVariantOfARootIsAnotherFolder) {
    // The folder is created so that the refusals below rest on the letter case and not on a folder
    // that is missing.
    QDir().mkpath(base + q("/docs"));
    const Sandbox sandbox({root});
    EXPECT_EQ(outcome(sandbox, base + q("/docs/x")), outside(base + q("/docs/x")));
    EXPECT_FALSE(sandbox.isRoot(base + q("/docs")));
    EXPECT_FALSE(sandbox.rootOf(base + q("/docs/x")).has_value());
}

TEST_F(SandboxTree, ARootIsResolvedButNeverModified) {
    const Sandbox sandbox({root});
    EXPECT_EQ(outcome(sandbox, root), "accepted: " + root.toStdString());
    EXPECT_EQ(outcome(sandbox, root, true), "Cannot modify a shared root: " + root.toStdString());
    // Docs/sub/.. is Docs itself, so the test for a root has to look at the resolved path;
    // comparing the text as given would let this one through.
    const QString roundabout = root + q("/sub/..");
    EXPECT_EQ(outcome(sandbox, roundabout, true), "Cannot modify a shared root: " + roundabout.toStdString());
    EXPECT_EQ(outcome(sandbox, root + q("/a.txt"), true), "accepted: " + (root + q("/a.txt")).toStdString());
}

TEST_F(SandboxTree, ARootReachedThroughALinkIsStoredResolved) {
    makeLink(root, base + q("/DocsLink"));
    const Sandbox sandbox({base + q("/DocsLink")});
    EXPECT_EQ(sandbox.roots(), QStringList{root});
    EXPECT_EQ(outcome(sandbox, base + q("/DocsLink/a.txt")),
              "accepted: " + (root + q("/a.txt")).toStdString());
    EXPECT_EQ(outcome(sandbox, root + q("/a.txt")), "accepted: " + (root + q("/a.txt")).toStdString());
    EXPECT_TRUE(sandbox.isRoot(root));
    // isRoot compares with the stored, resolved roots and does not follow links, so it needs a
    // canonical path. resolveChild follows the link first and therefore still recognises the root
    // in the check below.
    EXPECT_FALSE(sandbox.isRoot(base + q("/DocsLink")));
    EXPECT_EQ(outcome(sandbox, base + q("/DocsLink"), true),
              "Cannot modify a shared root: " + (base + q("/DocsLink")).toStdString());
}

// rootOf returns the first root in configured order that holds the path, not the deepest:
// sub/b.txt belongs to root or to sub depending on which was listed first.
TEST_F(SandboxTree, NestedRootsBelongToTheFirstConfigured) {
    const QString sub = root + q("/sub");
    const QString file = sub + q("/b.txt");
    const Sandbox outerFirst({root, sub});
    const Sandbox innerFirst({sub, root});
    EXPECT_EQ(outerFirst.rootOf(file), root);
    EXPECT_EQ(innerFirst.rootOf(file), sub);
    for (const Sandbox* sandbox : {&outerFirst, &innerFirst}) {
        EXPECT_TRUE(sandbox->isRoot(sub));
        EXPECT_TRUE(sandbox->holdsRoot(root));
        // False although sub is a root itself: holdsRoot asks for a shared root below the folder,
        // and the folder does not count. For root it is true because sub lies below it, in either
        // order.
        EXPECT_FALSE(sandbox->holdsRoot(sub));
        // Lying inside another shared root does not make sub an ordinary child; it stays a root
        // that cannot be modified.
        EXPECT_EQ(outcome(*sandbox, sub, true), "Cannot modify a shared root: " + sub.toStdString());
        EXPECT_EQ(outcome(*sandbox, file, true), "accepted: " + file.toStdString());
        const QString part = sub + q("/.quillbox-part-1");
        EXPECT_EQ(outcome(*sandbox, part), "Protected path: " + part.toStdString());
    }
}

TEST_F(SandboxTree, RootsKeepOrderDuplicatesAndMissingRoots) {
    const QString unplugged = base + q("/media/USB");
    // The missing folder cannot be resolved, so it is stored in normalised form, without its
    // trailing slash. The repeated root stays in the list, so positions match the configuration.
    const Sandbox sandbox({root, unplugged + q("/"), root});
    EXPECT_EQ(sandbox.roots(), (QStringList{root, unplugged, root}));

    // The drive is not there: paths under its stored form are accepted as written.
    const QString photo = unplugged + q("/photos/../photos/a.jpg");
    EXPECT_EQ(outcome(sandbox, photo), "accepted: " + (unplugged + q("/photos/a.jpg")).toStdString());
    // The exact comparison of letter case holds for a root that is missing as well.
    EXPECT_EQ(outcome(sandbox, base + q("/media/usb/a.jpg")), outside(base + q("/media/usb/a.jpg")));

    // Plugged in later, the same paths still resolve against the stored root.
    makeFile(unplugged + q("/photos/a.jpg"));
    EXPECT_EQ(outcome(sandbox, photo), "accepted: " + (unplugged + q("/photos/a.jpg")).toStdString());
}

TEST(Sandbox, SharingTheWholeFileSystemNeverReachesSystemFolders) {
    const Sandbox sandbox({q("/")});
    EXPECT_EQ(sandbox.roots(), QStringList{q("/")});
    // /home/../usr/bin is judged as /usr/bin, yet the refusal shows the spelling that was passed
    // in.
    for (const char* path : {"/proc/self/environ", "/etc/passwd", "/sys", "/home/../usr/bin", "/run/user"}) {
        EXPECT_EQ(outcome(sandbox, q(path)),
                  std::string("System folders are never touched by Pellomar: ") + path);
    }
    EXPECT_EQ(outcome(sandbox, q("/home/nobody-here/x")), "accepted: /home/nobody-here/x");
    EXPECT_EQ(outcome(sandbox, q("/run/media/me/USB/x")), "accepted: /run/media/me/USB/x");
    EXPECT_EQ(outcome(sandbox, q("/"), true), "Cannot modify a shared root: /");
}

// A root inside a system folder (a home under /var/home, a share under /srv or /opt, a volume
// under /run/media/<user>) works like any other; the system folder around it stays refused.
TEST(Sandbox, RootsInsideSystemFoldersWorkNormally) {
    const int made = test::inFoldersBelowSystemFolders([](const QString& parent, const QString& root) {
        makeFile(root + q("/a.txt"));
        const Sandbox sandbox({root});
        EXPECT_EQ(outcome(sandbox, root + q("/a.txt")), "accepted: " + (root + q("/a.txt")).toStdString());
        EXPECT_EQ(outcome(sandbox, root + q("/new/x"), true),
                  "accepted: " + (root + q("/new/x")).toStdString());
        const QString sibling = parent + q("/other");
        // Refused as outside and not as a system folder: with root alone shared, the sibling lies
        // in no shared folder.
        EXPECT_EQ(outcome(sandbox, sibling), outside(sibling));

        // With the whole file system shared as well, the root still lets its own paths through.
        const Sandbox wide({q("/"), root});
        EXPECT_EQ(outcome(wide, root + q("/a.txt")), "accepted: " + (root + q("/a.txt")).toStdString());
        // Nothing below /run/media counts as a system folder, so with / shared the sibling is not
        // refused there and this expectation would fail.
        if (!parent.startsWith(q("/run/media"))) {
            EXPECT_EQ(outcome(wide, sibling),
                      "System folders are never touched by Pellomar: " + sibling.toStdString());
        }
    });
    // Without such a folder none of the checks above has run, and a plain pass would hide that.
    if (made == 0) {
        GTEST_SKIP() << "no folder can be made below the system folders here";
    }
}

TEST(Sandbox, KernelFileSystemsAreNeverShared) {
    const auto refusal = [](const QString& folder) -> std::string {
        try {
            checkShareable(folder);
            return "shareable";
        } catch (const SandboxViolation& e) {
            return e.message().toStdString();
        }
    };
    EXPECT_EQ(refusal(q("/proc")), "Cannot share a folder of a system file system (proc): /proc");
    EXPECT_EQ(refusal(q("/proc/self/fd")),
              "Cannot share a folder of a system file system (proc): /proc/self/fd");
    // Some environments, such as containers, may have no such folder, so this part runs only where
    // it exists.
    if (QFileInfo(q("/sys/kernel")).isDir()) {
        EXPECT_EQ(refusal(q("/sys/kernel")),
                  "Cannot share a folder of a system file system (sysfs): /sys/kernel");
    }
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    EXPECT_EQ(refusal(tmp.path()), "shareable");

    // Shared before this was refused: nothing in it is reached.
    const Sandbox sandbox({q("/proc")});
    // Unlike a root below /srv or /opt, /proc stays refused even when it is the shared root
    // itself. The Sandbox can still be constructed with it; the refusal comes when a path is
    // resolved.
    EXPECT_EQ(outcome(sandbox, q("/proc/self/environ")),
              "System folders are never touched by Pellomar: /proc/self/environ");
}

TEST(Sandbox, IsFullPathFollowsThePlatform) {
    EXPECT_TRUE(Sandbox::isFullPath(q("/home/me")));
    EXPECT_FALSE(Sandbox::isFullPath(q(R"(C:\Users)")));
    EXPECT_FALSE(Sandbox::isFullPath(q("home/me")));
}

// The Windows rules, on paths that exist nowhere here, so every canonical form is the normalised
// path: this checks the rules the sandbox applies, not the file system.
TEST(Sandbox, WindowsRules) {
    const PathRules& win = windowsPathRules();
    const Sandbox docs({q(R"(C:\Users\me\Docs)")}, win);
    const Sandbox drive({q("C:/")}, win);
    EXPECT_EQ(drive.roots(), QStringList{q(R"(C:\)")});
    struct Case {
        const Sandbox& sandbox;
        const char* path;
        std::string outcome;
    };
    // An accepted path keeps the caller's letter case, with only its form normalised:
    // c:/users/ME/docs/a.txt comes back with backslashes but still with ME, although the root is
    // configured as C:\Users\me\Docs.
    const Case cases[] = {
        {docs, "c:/users/ME/docs/a.txt", R"(accepted: c:\users\ME\docs\a.txt)"},
        {docs, R"(C:\Users\me\Docs\..\Secret)",
         R"(Path is outside the folders shared with Pellomar: C:\Users\me\Docs\..\Secret)"},
        {docs, R"(Docs\a.txt)", R"(Not a full path: Docs\a.txt)"},
        {docs, R"(C:\Users\me\Docs\.quillbox-trash\1-a.txt)",
         R"(Protected path: C:\Users\me\Docs\.quillbox-trash\1-a.txt)"},
        {docs, R"(C:\Users\me\Docs\.Quillbox-notes)", R"(accepted: C:\Users\me\Docs\.Quillbox-notes)"},
        {docs, R"(\\server\share\x)",
         R"(Path is outside the folders shared with Pellomar: \\server\share\x)"},
        {drive, R"(C:\Windows\notepad.exe)",
         R"(Windows system folders are never touched by Pellomar: C:\Windows\notepad.exe)"},
        {drive, R"(C:\pagefile.sys)",
         R"(Windows system folders are never touched by Pellomar: C:\pagefile.sys)"},
        {drive, R"(C:\Users\me\Windows)", R"(accepted: C:\Users\me\Windows)"},
        {drive, R"(D:\x)", R"(Path is outside the folders shared with Pellomar: D:\x)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.sandbox, q(c.path)), c.outcome) << c.path;
    }
    EXPECT_TRUE(docs.isRoot(q(R"(c:\users\me\docs)")));
    EXPECT_EQ(outcome(docs, q(R"(c:\users\me\docs\)"), true),
              R"(Cannot modify a shared root: c:\users\me\docs\)");
    // rootOf answers with the root as stored and not with the matching piece of the path, so the
    // result can be compared with roots() as text.
    EXPECT_EQ(docs.rootOf(q(R"(C:\USERS\ME\DOCS\x)")), q(R"(C:\Users\me\Docs)"));
}

} // namespace
