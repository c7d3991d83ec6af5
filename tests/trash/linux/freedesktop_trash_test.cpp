#include "trash/linux/freedesktop_trash.h"

#include "core/agent_model.h"
#include "files/file_system.h"
#include "support/environment.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/immutable_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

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

// File times advance in clock ticks of a few milliseconds: two records written within one tick
// carry the same time.
void nextFileTimeTick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

bool exists(const QString& path) {
    return files::kindOf(path) != files::Kind::missing;
}

QStringList namesIn(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

template <typename Start> std::string messageOf(Start start) {
    try {
        await(start());
        return "no failure";
    } catch (const Error& e) {
        return e.message().toStdString();
    }
}

// The path a record names, read the way the Trash specification lays a record out, independently
// of the code under test: exactly "[Trash Info]", "Path=" with only unreserved characters, "/" and
// %XX escapes, and "DeletionDate=YYYY-MM-DDThh:mm:ss".
struct StrictRecord {
    QString path;
    QDateTime deletedAt;
};
std::optional<StrictRecord> readStrictly(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    static const QRegularExpression path(q("^Path=((?:[A-Za-z0-9\\-_.!~*'()/]|%[0-9A-Fa-f]{2})+)$"));
    static const QRegularExpression date(q("^DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$"));
    if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[3].isEmpty()) {
        return std::nullopt;
    }
    const auto p = path.match(QString::fromLatin1(lines[1]));
    const auto d = date.match(QString::fromLatin1(lines[2]));
    if (!p.hasMatch() || !d.hasMatch()) {
        return std::nullopt;
    }
    return StrictRecord{QString::fromUtf8(QByteArray::fromPercentEncoding(p.captured(1).toLatin1())),
                        QDateTime::fromString(d.captured(1), q("yyyy-MM-dd'T'HH:mm:ss"))};
}

// A shared root and a home trash under temporary XDG folders, on one file system.
class FreedesktopTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        base = QFileInfo(tmp.path()).canonicalFilePath();
        environment.isolateUserFolders(base + q("/user"));
        home = base + q("/user/data/Trash");
        root = base + q("/Docs");
        QDir().mkpath(root);
        sandbox = std::make_shared<Sandbox>(QStringList{root});
        trash = std::make_unique<FreedesktopTrash>(sandbox, FolderTrash(sandbox));
    }

    // As the executor asks: the path goes through the sandbox first.
    QString removed(const QString& path, Trash* from = nullptr) const {
        return await((from ? *from : *trash).moveToTrash(sandbox->resolveChild(path)));
    }
    QString restored(const QString& path, std::optional<QString> trashedAs = {},
                     Trash* from = nullptr) const {
        return await((from ? *from : *trash).restore(sandbox->resolveChild(path), std::move(trashedAs)))
            .path();
    }
    std::string removeMessage(const QString& path) const {
        return messageOf([&] { return trash->moveToTrash(sandbox->resolveChild(path)); });
    }
    std::string restoreMessage(const QString& path, std::optional<QString> trashedAs = {}) const {
        return messageOf([&] { return trash->restore(sandbox->resolveChild(path), trashedAs); });
    }

    QString infoOf(const QString& name) const { return home + q("/info/") + name + q(".trashinfo"); }
    QString itemOf(const QString& name) const { return home + q("/files/") + name; }

    // A deletion recorded by hand, as any tool that follows the Trash specification records it.
    void recordDeletion(const QString& name, const QByteArray& record, const QByteArray& content) {
        writeFile(infoOf(name), record);
        writeFile(itemOf(name), content);
    }
    static QByteArray record(const QString& path, const char* date) {
        return "[Trash Info]\nPath=" + path.toUtf8().toPercentEncoding("/") + "\nDeletionDate=" + date + "\n";
    }

    QTemporaryDir tmp;
    test::ScopedEnvironment environment;
    QString base, home, root;
    std::shared_ptr<Sandbox> sandbox;
    std::unique_ptr<FreedesktopTrash> trash;
};

TEST_F(FreedesktopTrashTest, ADeletionLeavesTheItemAndARecordThatEveryTrashReaderUnderstands) {
    EXPECT_EQ(trash->trashFolder(), home);
    const QString odd = root + q("/sub/a b%€\nDeletionDate=1999.txt");
    writeFile(odd, "odd");
    writeFile(root + q("/album/one.jpg"), "1");

    QDateTime before = QDateTime::currentDateTime();
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    EXPECT_EQ(removed(odd), QString());
    EXPECT_EQ(removed(root + q("/album")), QString());
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_FALSE(exists(odd));
    EXPECT_FALSE(exists(root + q("/album")));
    const QString oddName = q("a b%€\nDeletionDate=1999.txt");
    EXPECT_EQ(namesIn(home + q("/files")), (QStringList{oddName, q("album")}));
    EXPECT_EQ(namesIn(home + q("/info")), (QStringList{oddName + q(".trashinfo"), q("album.trashinfo")}));
    EXPECT_EQ(readFile(itemOf(oddName)), "odd");
    EXPECT_EQ(readFile(itemOf(q("album")) + q("/one.jpg")), "1");
    EXPECT_FALSE(exists(root + q("/.quillbox-trash")));

    const std::optional<StrictRecord> oddRecord = readStrictly(readFile(infoOf(oddName)));
    ASSERT_TRUE(oddRecord) << readFile(infoOf(oddName)).toStdString();
    EXPECT_EQ(oddRecord->path, odd);
    EXPECT_GE(oddRecord->deletedAt, before);
    EXPECT_LE(oddRecord->deletedAt, after);
    const std::optional<StrictRecord> albumRecord = readStrictly(readFile(infoOf(q("album"))));
    ASSERT_TRUE(albumRecord);
    EXPECT_EQ(albumRecord->path, root + q("/album"));

    // The trash folders are the user's own.
    struct stat st {};
    ASSERT_EQ(::stat(home.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(restored(odd), odd);
    EXPECT_EQ(restored(root + q("/album")), root + q("/album"));
    EXPECT_EQ(readFile(odd), "odd");
    EXPECT_EQ(readFile(root + q("/album/one.jpg")), "1");
    EXPECT_EQ(namesIn(home + q("/files")), QStringList());
    EXPECT_EQ(namesIn(home + q("/info")), QStringList());
}

TEST_F(FreedesktopTrashTest, TakenNamesAreNumberedAndNothingInTheTrashIsOverwritten) {
    writeFile(root + q("/one/x.txt"), "first");
    writeFile(root + q("/two/x.txt"), "second");
    writeFile(root + q("/three/x.txt"), "third");
    writeFile(root + q("/four/x.txt"), "fourth");
    writeFile(itemOf(q("x.3.txt")), "an item without a record");
    writeFile(infoOf(q("x.4.txt")), "a record without an item");

    for (const char* folder : {"/one", "/two", "/three", "/four"}) {
        EXPECT_EQ(removed(root + q(folder) + q("/x.txt")), QString());
    }
    EXPECT_EQ(namesIn(home + q("/files")),
              (QStringList{q("x.2.txt"), q("x.3.txt"), q("x.5.txt"), q("x.6.txt"), q("x.txt")}));
    EXPECT_EQ(readFile(itemOf(q("x.3.txt"))), "an item without a record");
    EXPECT_EQ(readFile(infoOf(q("x.4.txt"))), "a record without an item");
    EXPECT_EQ(readFile(itemOf(q("x.5.txt"))), "third");

    // Each comes back to its own folder, found by its path.
    const std::pair<const char*, const char*> restores[] = {
        {"/three", "third"}, {"/one", "first"}, {"/four", "fourth"}};
    for (const auto& [folder, content] : restores) {
        const QString path = root + q(folder) + q("/x.txt");
        EXPECT_EQ(restored(path), path);
        EXPECT_EQ(readFile(path), content);
    }
    EXPECT_EQ(namesIn(home + q("/files")), (QStringList{q("x.2.txt"), q("x.3.txt")}));
}

TEST_F(FreedesktopTrashTest, RestoreTakesTheNewestDeletionEvenWithinOneSecond) {
    const QString path = root + q("/a.txt");
    writeFile(path, "earlier");
    removed(path);
    nextFileTimeTick();
    writeFile(path, "later");
    removed(path);

    EXPECT_EQ(restored(path), path);
    EXPECT_EQ(readFile(path), "later");
    // The place is taken now: a free name next to it, and the record still goes.
    EXPECT_EQ(restored(path), root + q("/a (1).txt"));
    EXPECT_EQ(readFile(root + q("/a (1).txt")), "earlier");
    EXPECT_EQ(namesIn(home + q("/info")), QStringList());
    EXPECT_EQ(restoreMessage(path),
              "It's no longer in the trash (it may have been emptied): " + path.toStdString());
}

TEST_F(FreedesktopTrashTest, AnotherToolsDeletionsAreRestoredNewestFirst) {
    const QString path = root + q("/Reports/report 2023.pdf");
    recordDeletion(q("report 2023.pdf"), record(path, "2023-05-01T10:00:00"), "May");
    recordDeletion(q("report 2023.2.pdf"), record(path, "2023-06-01T10:00:00"), "June");
    recordDeletion(q("crlf"),
                   "# written elsewhere\r\n[Trash Info]\r\nDeletionDate = 2022-01-01T00:00:00\r\nPath = " +
                       path.toUtf8().toPercentEncoding("/") + "\r\n[Other Group]\r\nPath=/elsewhere\r\n",
                   "CRLF");
    recordDeletion(q("undated"), "[Trash Info]\nPath=" + path.toUtf8().toPercentEncoding("/") + "\n",
                   "undated");
    // None of these may be taken for the path.
    writeFile(infoOf(q("emptied")), record(path, "2030-01-01T00:00:00")); // its item is gone
    recordDeletion(q("other"), record(root + q("/Reports/other.pdf"), "2030-01-01T00:00:00"), "other");
    recordDeletion(q("case"), record(root + q("/reports/report 2023.pdf"), "2030-01-01T00:00:00"), "case");
    recordDeletion(q("group"),
                   "[Desktop Entry]\nPath=" + path.toUtf8() + "\nDeletionDate=2030-01-01T00:00:00\n",
                   "group");
    recordDeletion(q("relative"),
                   "[Trash Info]\nPath=Reports/report%202023.pdf\nDeletionDate=2030-01-01T00:00:00\n",
                   "relative");
    recordDeletion(q("latin1"),
                   "[Trash Info]\nPath=" + path.toUtf8().toPercentEncoding("/") +
                       "%FF\nDeletionDate=2030-01-01T00:00:00\n",
                   "latin1");
    // Records named "." and ".." would name files/ itself and the trash folder.
    writeFile(home + q("/info/..trashinfo"), record(path, "2030-01-01T00:00:00"));
    writeFile(home + q("/info/...trashinfo"), record(path, "2030-01-01T00:00:00"));
    writeFile(home + q("/info/.trashinfo"), record(path, "2030-01-01T00:00:00"));

    const QString second = root + q("/Reports/report 2023 (1).pdf");
    const QString third = root + q("/Reports/report 2023 (2).pdf");
    const QString fourth = root + q("/Reports/report 2023 (3).pdf");
    EXPECT_EQ(restored(path), path);
    EXPECT_EQ(restored(path), second);
    EXPECT_EQ(restored(path), third);
    EXPECT_EQ(restored(path), fourth);
    EXPECT_EQ(readFile(path), "June");
    EXPECT_EQ(readFile(second), "May");
    EXPECT_EQ(readFile(third), "CRLF");
    EXPECT_EQ(readFile(fourth), "undated");
    EXPECT_EQ(restoreMessage(path),
              "It's no longer in the trash (it may have been emptied): " + path.toStdString());

    EXPECT_EQ(namesIn(home + q("/files")),
              (QStringList{q("case"), q("group"), q("latin1"), q("other"), q("relative")}));
    EXPECT_TRUE(exists(infoOf(q("emptied"))));
    EXPECT_TRUE(exists(home + q("/info/..trashinfo")));
}

// What the desktop's own tool moved to the trash comes back through Quillbox.
TEST_F(FreedesktopTrashTest, ADeletionByGioTrashIsRestored) {
    const QString gio = QStandardPaths::findExecutable(q("gio"));
    if (gio.isEmpty()) {
        GTEST_SKIP() << "gio is not installed";
    }
    const QString path = root + q("/by gio/notes é.txt");
    writeFile(path, "from the desktop");
    QProcess process;
    process.start(gio, {q("trash"), path});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    ASSERT_FALSE(exists(path));
    ASSERT_EQ(namesIn(home + q("/files")), QStringList{q("notes é.txt")});

    EXPECT_EQ(restored(path), path);
    EXPECT_EQ(readFile(path), "from the desktop");
    EXPECT_EQ(namesIn(home + q("/info")), QStringList());
}

TEST_F(FreedesktopTrashTest, TrashedAsAsksOnlyTheFolderTrash) {
    const QString path = root + q("/a.txt");
    recordDeletion(q("a.txt"), record(path, "2030-01-01T00:00:00"), "home trash");
    writeFile(root + q("/.quillbox-trash/1000-a.txt"), "folder trash");
    writeFile(root + q("/.quillbox-trash/1000-b.txt"), "only in the folder trash");

    EXPECT_EQ(restored(path, root + q("/.quillbox-trash/1000-a.txt")), path);
    EXPECT_EQ(readFile(path), "folder trash");
    EXPECT_TRUE(exists(infoOf(q("a.txt"))));
    EXPECT_EQ(restoreMessage(path, itemOf(q("a.txt"))),
              "Not in the Pellomar trash: " + itemOf(q("a.txt")).toStdString());

    // Without it, the home trash first, then the folder trash by name.
    EXPECT_EQ(restored(path), root + q("/a (1).txt"));
    EXPECT_EQ(readFile(root + q("/a (1).txt")), "home trash");
    EXPECT_EQ(restored(root + q("/b.txt")), root + q("/b.txt"));
    EXPECT_EQ(readFile(root + q("/b.txt")), "only in the folder trash");
}

TEST_F(FreedesktopTrashTest, RefusalsAndFailuresLoseNothing) {
    writeFile(root + q("/keep.txt"), "keep");
    const std::string r = root.toStdString();
    EXPECT_EQ(removeMessage(root + q("/missing.txt")),
              "Not found: " + r + "/missing.txt: No such file or directory");
    EXPECT_EQ(removeMessage(root), "Cannot modify a shared root: " + r);
    EXPECT_EQ(removeMessage(base + q("/user")),
              "Path is outside the folders shared with Pellomar: " + base.toStdString() + "/user");
    EXPECT_EQ(restoreMessage(root + q("/.quillbox-trash/x")), "Protected path: " + r + "/.quillbox-trash/x");
    EXPECT_EQ(restoreMessage(root + q("/keep.txt")),
              "It's no longer in the trash (it may have been emptied): " + r + "/keep.txt");
    EXPECT_EQ(readFile(root + q("/keep.txt")), "keep");

    // A folder that holds the trash itself cannot go into it: the record made for it goes too.
    const auto wide = std::make_shared<Sandbox>(QStringList{base});
    FreedesktopTrash wideTrash(wide, FolderTrash(wide));
    EXPECT_THROW(await(wideTrash.moveToTrash(wide->resolveChild(base + q("/user")))), FileSystemError);
    EXPECT_TRUE(exists(home));
    EXPECT_EQ(namesIn(home + q("/info")), QStringList());
    EXPECT_EQ(namesIn(home + q("/files")), QStringList());
}

// An item its folder will not let go of stays where it is, and the trash holds no copy of it and no
// record.
TEST_F(FreedesktopTrashTest, AnItemThatCannotBeMovedLeavesNoTraceInTheTrash) {
    writeFile(root + q("/locked/report.txt"), "keep");
    QDir().mkpath(home + q("/files"));
    test::ImmutableFolder locked(root + q("/locked"));
    if (!locked.held()) {
        GTEST_SKIP() << "this file system or user cannot mark a folder immutable";
    }
    EXPECT_THROW(removed(root + q("/locked/report.txt")), FileSystemError);
    EXPECT_EQ(readFile(root + q("/locked/report.txt")), "keep");
    EXPECT_EQ(namesIn(home + q("/info")), QStringList());
    EXPECT_EQ(namesIn(home + q("/files")), QStringList());
}

TEST_F(FreedesktopTrashTest, LongNamesAreShortenedInTheTrashButComeBackWhole) {
    QString name;
    for (int i = 0; i < 125; ++i) {
        name += q("é"); // two bytes each
    }
    name += q(".txt"); // 254 bytes: no room for ".trashinfo" beside it
    const QString path = root + q("/") + name;
    writeFile(path, "one");
    removed(path);
    nextFileTimeTick();
    writeFile(path, "two");
    removed(path);

    const QStringList inTrash = namesIn(home + q("/files"));
    ASSERT_EQ(inTrash.size(), 2);
    for (const QString& entry : inTrash) {
        EXPECT_LE(entry.toUtf8().size(), 245) << entry.toStdString();
        EXPECT_TRUE(entry.endsWith(q(".txt"))) << entry.toStdString();
        EXPECT_TRUE(exists(infoOf(entry)));
    }
    EXPECT_EQ(restored(path), path);
    EXPECT_EQ(readFile(path), "two");
}

// An item on another file system than the home trash cannot be renamed into it: it goes to the
// trash folder of its root. Here the home trash lies on a tmpfs and the root on the disk.
TEST_F(FreedesktopTrashTest, ItemsOnAnotherFileSystemGoToTheirRootsTrashFolder) {
    QTemporaryDir memory(q("/dev/shm/quillbox-test-XXXXXX"));
    struct stat a {
    }, b{};
    if (!memory.isValid() || ::stat(memory.path().toUtf8().constData(), &a) != 0 ||
        ::stat(base.toUtf8().constData(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "needs a writable /dev/shm on a file system of its own";
    }
    environment.set("XDG_DATA_HOME", memory.path() + q("/data"));
    FreedesktopTrash elsewhere(sandbox, FolderTrash(sandbox));
    EXPECT_EQ(elsewhere.trashFolder(), memory.path() + q("/data/Trash"));
    const QString path = root + q("/photos/a.jpg");
    writeFile(path, "on the disk");

    const QString entry = removed(path, &elsewhere);
    EXPECT_TRUE(
        QRegularExpression(q("^") + QRegularExpression::escape(root) + q("/\\.quillbox-trash/\\d+-a\\.jpg$"))
            .match(entry)
            .hasMatch())
        << entry.toStdString();
    EXPECT_EQ(readFile(entry), "on the disk");
    EXPECT_FALSE(exists(memory.path() + q("/data/Trash")));

    EXPECT_EQ(restored(path, {}, &elsewhere), path);
    EXPECT_EQ(readFile(path), "on the disk");
    const QString again = removed(path, &elsewhere);
    EXPECT_EQ(restored(path, again, &elsewhere), path);
    EXPECT_EQ(readFile(path), "on the disk");

    // The same item goes to the home trash on its own file system.
    EXPECT_EQ(removed(path), QString());
    EXPECT_EQ(readFile(itemOf(q("a.jpg"))), "on the disk");
}

// A restore from a home trash on another file system copies; the engine's stop ends it with the
// item and its record still in the trash and nothing of it at the path.
TEST_F(FreedesktopTrashTest, ARestoreThatCopiesIsCutShortByTheStop) {
    QTemporaryDir memory(q("/dev/shm/quillbox-test-XXXXXX"));
    struct stat a {
    }, b{};
    if (!memory.isValid() || ::stat(memory.path().toUtf8().constData(), &a) != 0 ||
        ::stat(base.toUtf8().constData(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "needs a writable /dev/shm on a file system of its own";
    }
    const QString folder = memory.path() + q("/data/Trash");
    FreedesktopTrash elsewhere(sandbox, FolderTrash(sandbox), folder);
    const QString path = root + q("/report.pdf");
    writeFile(folder + q("/info/report.pdf.trashinfo"), record(path, "2026-05-01T10:00:00"));
    writeFile(folder + q("/files/report.pdf"), "kept");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(await(elsewhere.restore(sandbox->resolveChild(path), std::nullopt, stop.get_token())),
                 DeferCommand);
    EXPECT_EQ(readFile(folder + q("/files/report.pdf")), "kept");
    EXPECT_TRUE(exists(folder + q("/info/report.pdf.trashinfo")));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    EXPECT_EQ(restored(path, {}, &elsewhere), path);
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_FALSE(exists(folder + q("/info/report.pdf.trashinfo")));
}

TEST(ParseTrashInfo, ReadsWhatTheSpecificationAllowsAndRefusesTheRest) {
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QString> path;
    } cases[] = {
        {"plain", "[Trash Info]\nPath=/a/b%20c\nDeletionDate=2020-01-02T03:04:05\n", q("/a/b c")},
        {"unescaped UTF-8", "[Trash Info]\nPath=/a/\xc3\xa9\n", q("/a/é")},
        {"first value counts", "[Trash Info]\nPath=/one\nPath=/two\n", q("/one")},
        {"comments and blank lines", "\n# x\n[Trash Info]\n\n# y\nPath=/a\n", q("/a")},
        {"no path", "[Trash Info]\nDeletionDate=2020-01-02T03:04:05\n", std::nullopt},
        {"path in a later group", "[Trash Info]\n[Other]\nPath=/a\n", std::nullopt},
        {"another first group", "[Other]\nPath=/a\n[Trash Info]\nPath=/a\n", std::nullopt},
        {"a key before any group", "Path=/a\n[Trash Info]\nPath=/a\n", std::nullopt},
        {"relative", "[Trash Info]\nPath=a/b\n", std::nullopt},
        {"not UTF-8", "[Trash Info]\nPath=/a%E9\n", std::nullopt},
        {"a NUL", "[Trash Info]\nPath=/a%00b\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TrashInfo> info = parseTrashInfo(c.bytes);
        EXPECT_EQ(info ? std::optional<QString>(info->path) : std::nullopt, c.path) << c.name;
    }
    const std::optional<TrashInfo> dated =
        parseTrashInfo("[Trash Info]\nPath=/a\nDeletionDate=2020-01-02T03:04:05\n");
    ASSERT_TRUE(dated);
    EXPECT_EQ(dated->deletedAt, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    EXPECT_FALSE(parseTrashInfo("[Trash Info]\nPath=/a\nDeletionDate=yesterday\n")->deletedAt.isValid());
}

TEST(HomeTrashFolder, FollowsXdgDataHome) {
    test::ScopedEnvironment environment;
    environment.set("HOME", q("/home/me"));
    const struct {
        const char* value; // nullptr: unset
        QString expected;
    } cases[] = {
        {"/data/me", q("/data/me/Trash")},
        {"/data/me/", q("/data/me/Trash")},
        {"relative/data", q("/home/me/.local/share/Trash")},
        {"", q("/home/me/.local/share/Trash")},
        {nullptr, q("/home/me/.local/share/Trash")},
    };
    for (const auto& c : cases) {
        if (c.value) {
            environment.set("XDG_DATA_HOME", q(c.value));
        } else {
            environment.unset("XDG_DATA_HOME");
        }
        EXPECT_EQ(homeTrashFolder(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
