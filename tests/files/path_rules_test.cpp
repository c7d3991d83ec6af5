#include "files/path_rules.h"

#include <gtest/gtest.h>

using namespace quillbox;

// GoogleTest looks for PrintTo in the namespace of the argument's type. QString is a global class,
// so this stands outside the unnamed namespace; inside it, the lookup would miss it and a failure
// would not show the string as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

const PathRules& win = windowsPathRules();
const PathRules& posix = posixPathRules();

QString q(const char* text) {
    return QString::fromUtf8(text);
}

TEST(PathRules, NativeRulesOnLinuxArePosix) {
    EXPECT_EQ(nativePathRules().style(), PathRules::Style::posix);
    EXPECT_EQ(nativePathRules().separator(), QLatin1Char('/'));
    EXPECT_EQ(win.separator(), QLatin1Char('\\'));
}

// A Windows path is full with a drive letter, a colon and a slash of either kind, or with two
// backslashes, a server and a share. C:x depends on the current folder of the drive and \x on the
// current drive, so neither is full. The two leading backslashes cannot be replaced by forward
// slashes, but the separator before the share can.
TEST(PathRules, FullPathTest) {
    struct Case {
        const PathRules& rules;
        const char* path;
        bool full;
    };
    const Case cases[] = {
        {win, R"(C:\x)", true},
        {win, "c:/x", true},
        {win, R"(\\server\share)", true},
        {win, R"(\\server/share)", true},
        {win, R"(C:\)", true},
        {win, "C:", false},
        {win, "C:x", false},
        {win, R"(\x)", false},
        {win, "//server/share", false},
        {win, R"(\\server)", false},
        {win, R"(\\\share)", false},
        {win, "", false},
        {win, R"( C:\x)", false},
        {win, "1:/x", false},
        {posix, "/", true},
        {posix, "/home/me", true},
        {posix, "home/me", false},
        {posix, " /home", false},
        {posix, R"(C:\x)", false},
        {posix, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rules.isFullPath(q(c.path)), c.full) << c.path;
    }
}

TEST(PathRules, Normalize) {
    struct Case {
        const PathRules& rules;
        const char* path;
        const char* normal;
    };
    const Case cases[] = {
        {win, "C:/a/./b//c/../d", R"(C:\a\b\d)"},
        {win, R"(C:\..\..)", R"(C:\)"},
        {win, "c:/", R"(c:\)"},
        {win, R"(C:\a\)", R"(C:\a)"},
        {win, R"(\\server\share\a\..\..)", R"(\\server\share)"},
        {win, R"(\\server\share/a//b)", R"(\\server\share\a\b)"},
        {win, R"(a\..\..\b)", R"(..\b)"},
        {win, R"(\a\.\b)", R"(\a\b)"},
        {win, "", "."},
        {win, R"(.\.)", "."},
        {posix, "/a//b/./c/../d/", "/a/b/d"},
        {posix, "/..", "/"},
        {posix, "/../../x", "/x"},
        {posix, "//x", "/x"},
        {posix, "/", "/"},
        {posix, "a/../../b", "../b"},
        {posix, R"(/a\b)", R"(/a\b)"},
        {posix, "", "."},
        // Already in normal form: given back as they are, or taken apart where one character
        // is not what normalize writes.
        {win, R"(C:\a\b)", R"(C:\a\b)"},
        {win, R"(C:\a/b)", R"(C:\a\b)"},
        {win, R"(C:/a)", R"(C:\a)"},
        {win, R"(\\server\share\a)", R"(\\server\share\a)"},
        {win, R"(a\b)", R"(a\b)"},
        {win, R"(C:\)", R"(C:\)"},
        {posix, "/a/b", "/a/b"},
        {posix, "a/b", "a/b"},
        {posix, "/a/b/..", "/a"},
        {posix, "/a/.b/c..", "/a/.b/c.."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rules.normalize(q(c.path)), q(c.normal)) << c.path;
    }
}

// Lower-casing goes beyond ASCII, as the umlauts show. A comparison key is for comparing only: on
// Windows it has lost the letter case the user sees.
TEST(PathRules, ComparisonIsLowerCasedOnWindowsAndExactOnPosix) {
    EXPECT_TRUE(win.same(q(R"(C:\Users\Me)"), q(R"(c:\users\me)")));
    EXPECT_FALSE(posix.same(q("/home/Me"), q("/home/me")));
    EXPECT_EQ(win.comparisonKey(q(R"(C:\ÄÖ)")), q(R"(c:\äö)"));
    EXPECT_EQ(posix.comparisonKey(q("/ÄÖ")), q("/ÄÖ"));
}

// Both paths are normalised before they are compared: C:\Docs\..\Secret is really C:\Secret and
// lies outside, while /a/x/../b is /a/b and lies inside. A plain prefix test would wrongly take
// C:\Docs2\x for something in C:\Docs, and would have to treat a root, which already ends in a
// separator, as a special case. A relative path is not within a full one, even when the names
// match.
TEST(PathRules, ContainmentAtComponentBoundaries) {
    struct Case {
        const PathRules& rules;
        const char* folder;
        const char* path;
        // False for the folder itself, also when it is written with a trailing separator;
        // equalsOrWithin is true there.
        bool within;
        bool equalsOrWithin;
    };
    const Case cases[] = {
        {win, R"(C:\Users\me\Docs)", "c:/users/ME/docs/a.txt", true, true},
        {win, R"(C:\Users\me\Docs)", R"(C:\Users\me\Docs)", false, true},
        {win, R"(C:\Users\me\Docs)", R"(c:\users\me\docs\)", false, true},
        {win, R"(C:\Docs)", R"(C:\Docs2\x)", false, false},
        {win, R"(C:\)", R"(C:\x)", true, true},
        {win, R"(C:\)", R"(D:\x)", false, false},
        {win, R"(C:\Docs)", R"(C:\Docs\..\Secret)", false, false},
        {win, R"(\\srv\share)", R"(\\srv\share\a)", true, true},
        {win, R"(\\srv\share)", R"(\\srv\shared\a)", false, false},
        {posix, "/home/me/Docs", "/home/me/docs/x", false, false},
        {posix, "/home/me/Docs", "/home/me/Docs/x", true, true},
        {posix, "/", "/x", true, true},
        {posix, "/", "/", false, true},
        {posix, "/a", "/ab", false, false},
        {posix, "/a", "/a/../b", false, false},
        {posix, "/a", "/a/x/../b", true, true},
        {posix, "/a", "/a/", false, true},
        {posix, "/a/", "/a/b", true, true},
        {posix, "/a", "a/b", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rules.isWithin(q(c.folder), q(c.path)), c.within) << c.folder << " " << c.path;
        EXPECT_EQ(c.rules.equalsOrIsWithin(q(c.folder), q(c.path)), c.equalsOrWithin)
            << c.folder << " " << c.path;
    }
}

// The dirname of a root is that root, so code that climbs by dirname has to stop when the path no
// longer changes. A share such as \\srv\share is one single part and acts as the root. Trailing
// and doubled separators add no empty parts: /a//b// gives /, a and b. Separators inside a kept
// piece stay as written, so C:/a/b has the dirname C:/a. A bare relative name has the dirname ".".
TEST(PathRules, PartsOfAPath) {
    struct Case {
        const PathRules& rules;
        const char* path;
        const char* dirname;
        const char* basename;
        QStringList split;
    };
    const Case cases[] = {
        {win, R"(C:\a\b.txt)", R"(C:\a)", "b.txt", {q(R"(C:\)"), q("a"), q("b.txt")}},
        {win, R"(C:\a)", R"(C:\)", "a", {q(R"(C:\)"), q("a")}},
        {win, R"(D:\)", R"(D:\)", R"(D:\)", {q(R"(D:\)")}},
        {win, R"(C:\a\b\)", R"(C:\a)", "b", {q(R"(C:\)"), q("a"), q("b")}},
        {win, "C:/a/b", "C:/a", "b", {q("C:/"), q("a"), q("b")}},
        {win, R"(\\srv\share\x)", R"(\\srv\share)", "x", {q(R"(\\srv\share)"), q("x")}},
        {win, R"(\\srv\share)", R"(\\srv\share)", R"(\\srv\share)", {q(R"(\\srv\share)")}},
        {win,
         R"(C:\Users\me\AppData)",
         R"(C:\Users\me)",
         "AppData",
         {q(R"(C:\)"), q("Users"), q("me"), q("AppData")}},
        {posix, "/a/b.txt", "/a", "b.txt", {q("/"), q("a"), q("b.txt")}},
        {posix, "/a", "/", "a", {q("/"), q("a")}},
        {posix, "/", "/", "/", {q("/")}},
        {posix, "/a//b//", "/a", "b", {q("/"), q("a"), q("b")}},
        {posix, "a", ".", "a", {q("a")}},
        {posix, "a/b", "a", "b", {q("a"), q("b")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rules.dirname(q(c.path)), q(c.dirname)) << c.path;
        EXPECT_EQ(c.rules.basename(q(c.path)), q(c.basename)) << c.path;
        EXPECT_EQ(c.rules.split(q(c.path)), c.split) << c.path;
    }
}

TEST(PathRules, JoinAndRelative) {
    EXPECT_EQ(win.join(q(R"(C:\a)"), q("b")), q(R"(C:\a\b)"));
    // A root already ends in its separator, so none is added.
    EXPECT_EQ(win.join(q(R"(C:\)"), q("b")), q(R"(C:\b)"));
    EXPECT_EQ(posix.join(q("/a"), q("b")), q("/a/b"));
    EXPECT_EQ(posix.join(q("/"), q("b")), q("/b"));
    // An empty folder adds no separator either; otherwise the relative name b would turn into the
    // full path /b.
    EXPECT_EQ(posix.join(q(""), q("b")), q("b"));

    EXPECT_EQ(win.relative(q(R"(C:\Docs)"), q(R"(c:\docs)")), q("."));
    // The folder is matched without regard to letter case, but the rest is cut from the path as
    // given, so A keeps its capital.
    EXPECT_EQ(win.relative(q(R"(C:\Docs)"), q(R"(c:\docs\A\b)")), q(R"(A\b)"));
    EXPECT_EQ(win.relative(q(R"(C:\)"), q(R"(C:\x\y)")), q(R"(x\y)"));
    EXPECT_EQ(posix.relative(q("/"), q("/x/y")), q("x/y"));
    EXPECT_EQ(posix.relative(q("/r"), q("/r/.quillbox-trash/a")), q(".quillbox-trash/a"));
    // An empty string means that the path is not in the folder, while the folder itself gives ".".
    // Callers must keep the two apart.
    EXPECT_EQ(posix.relative(q("/r"), q("/R/a")), QString());
}

// A name counts only directly below the root of a drive, on drives other than C as well and in any
// letter case: E:\Program Files is a system path, C:\Users\me\Windows is not. Whole components are
// compared, so C:\Windowsx is ordinary. Forms without a drive root, such as C:Windows, \Windows or
// a network share, do not count.
TEST(PathRules, WindowsSystemPaths) {
    struct Case {
        const char* path;
        bool system;
    };
    const Case cases[] = {
        {R"(C:\Windows)", true},
        {R"(C:\Windows\System32)", true},
        {R"(C:\Windows\notepad.exe)", true},
        {R"(E:\Program Files)", true},
        {R"(c:\PROGRAM FILES (X86)\x)", true},
        {R"(C:\pagefile.sys)", true},
        {R"(D:\$RECYCLE.BIN\S-1-5)", true},
        {R"(C:\System Volume Information)", true},
        {R"(C:\dumpstack.log.tmp)", true},
        {R"(C:\$WINDOWS.~BT)", true},
        {"C:/Windows", true},
        {R"(C:\\Windows)", true},
        {R"(C:\Users\me\Windows)", false},
        {R"(C:\)", false},
        {"C:", false},
        {"C:Windows", false},
        {R"(C:\Windowsx)", false},
        {R"(\\server\share\Windows)", false},
        {R"(\\server\Windows)", false},
        {"/Windows", false},
        {"/proc", false},
        {R"(\Windows)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWindowsSystemPath(q(c.path)), c.system) << c.path;
        EXPECT_EQ(win.isSystemPath(q(c.path)), c.system) << c.path;
    }
}

// The path is normalised before its first component is compared: /home/../proc becomes /proc and
// counts, /etc/.. becomes / and does not. Names that merely begin with dots, such as "..." or
// "..etc", are ordinary components. /run counts except for /run/media, where removable drives are
// mounted, and /run/mediax shows that this exception ends at a component boundary too.
TEST(PathRules, PosixSystemPaths) {
    struct Case {
        const char* path;
        bool system;
    };
    const Case cases[] = {
        {"/proc", true},
        {"/proc/1/mem", true},
        {"/sys/kernel", true},
        {"/usr/bin/env", true},
        {"/etc", true},
        {"/var/lib", true},
        {"/lib64", true},
        {"/snap/core", true},
        {"/run/user/1000", true},
        {"/./proc", true},
        {"//proc/x", true},
        {"/home/../proc", true},
        {"/home/..", false},
        {"/etc/.", true},
        {"/etc/..", false},
        {"/home/.../etc", false},
        {"/..etc", false},
        {"/.../proc", false},
        {"/home/me/.config/../../../etc", true},
        {"/home/me/.cache/proc", false},
        {"/.hidden/x", false},
        {"/", false},
        {"/home/me", false},
        {"/home/me/proc", false},
        {"/media/me/USB", false},
        {"/run/media/me/USB/photo.jpg", false},
        {"/run/media", false},
        {"/run/mediax", true},
        {"/Proc", false},
        {"/procx", false},
        {"/mnt/data", false},
        {"/tmp/x", false},
        {"proc", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPosixSystemPath(q(c.path)), c.system) << c.path;
        EXPECT_EQ(posix.isSystemPath(q(c.path)), c.system) << c.path;
        // No path in the table starts with a drive, so the Windows rules find nothing to match.
        EXPECT_FALSE(win.isSystemPath(q(c.path))) << c.path;
    }
    // The Windows names are refused by the POSIX rules as well, wherever such a path appears.
    EXPECT_TRUE(posix.isSystemPath(q(R"(C:\Windows)")));
}

// A system entry counts only for a root that does not lie inside it: a home under /var/home or a
// share under /srv is an ordinary root. The Windows names count whatever the root.
TEST(PathRules, SystemPathsForARoot) {
    struct Case {
        const char* path;
        const char* root;
        bool system;
    };
    // One path gets different answers depending on the root: /var/home/me/a.txt is a system path
    // for /, which lies outside /var, but not for /var/home/me. A root equal to the entry counts
    // as lying inside it, as the row with /var shows.
    const Case cases[] = {
        {"/var/home/me/a.txt", "/", true},
        {"/var/home/me/a.txt", "/var/home/me", false},
        {"/var/home/me/a.txt", "/var", false},
        {"/srv/share/x", "/srv/share", false},
        {"/opt/data", "/opt/data", false},
        {"/etc/passwd", "/", true},
        {"/var", "/", true},
        {"/home/me/x", "/", false},
        {"/run/media/me/USB/x", "/run/media/me/USB", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix.isSystemPathFor(q(c.path), q(c.root)), c.system) << c.path << " in " << c.root;
    }
    EXPECT_TRUE(win.isSystemPathFor(q(R"(C:\Windows\x)"), q(R"(C:\Windows)")));
    EXPECT_FALSE(win.isSystemPathFor(q(R"(C:\Users\me\x)"), q(R"(C:\)")));
}

// Windows compares the part before the first dot with the device names, in any letter case:
// com1.txt and con.txt.bak are refused, console is not. The message repeats that part as the user
// typed it, hence Lpt9 and not LPT9. The length limit is 255 in both styles, but POSIX counts
// bytes of UTF-8 and Windows units of UTF-16.
TEST(PathRules, NamesTheFileSystemCannotTake) {
    struct Case {
        QString name;
        const char* posix; // "" when the name is fine
        const char* windows;
    };
    // Put together from pieces because q() reads a C string and would stop at the zero; for the
    // same reason the name field is a QString and not a char pointer.
    const QString nul = q("a") + QChar(0) + q("b");
    const Case cases[] = {
        {q("report.pdf"), "", ""},
        {q(".profile"), "", ""},
        {q("con.txt.bak"), "", "con is a device name"},
        {q("console"), "", ""},
        {q(""), "Not a file name", "Not a file name"},
        {q("."), "Not a file name", "Not a file name"},
        {q(".."), "Not a file name", "Not a file name"},
        {q("a/b"), "A file name cannot contain /", "A file name cannot contain /"},
        {q("a\\b"), "", "A file name cannot contain \\"},
        {nul, "A file name cannot contain a NUL character", "A file name cannot contain a NUL character"},
        {QString(255, u'x'), "", ""},
        {QString(256, u'x'), "File name too long", "File name too long"},
        // 128 two-byte characters: 256 bytes of UTF-8, 128 units of UTF-16
        {QString(128, QChar(0x00e9)), "File name too long", ""},
        {q("a:b"), "", "A file name cannot contain :"},
        {q("what?"), "", "A file name cannot contain ?"},
        {q("tab\there"), "", "A file name cannot contain control characters"},
        {q("trailing."), "", "A file name cannot end with a dot or a space"},
        {q("trailing "), "", "A file name cannot end with a dot or a space"},
        {q("NUL"), "", "NUL is a device name"},
        {q("com1.txt"), "", "com1 is a device name"},
        {q("Lpt9"), "", "Lpt9 is a device name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix.nameProblem(c.name), q(c.posix)) << c.name.toStdString();
        EXPECT_EQ(win.nameProblem(c.name), q(c.windows)) << c.name.toStdString();
    }
}

TEST(PathRules, SystemFolderMessageNamesWindowsOnlyThere) {
    // The message ends in a colon and a space because the refused path is appended to it.
    EXPECT_EQ(win.systemFolderMessage(), q("Windows system folders are never touched by Pellomar: "));
    EXPECT_EQ(posix.systemFolderMessage(), q("System folders are never touched by Pellomar: "));
}

} // namespace
